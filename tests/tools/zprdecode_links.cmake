# Fails when the stream decoder tool needs a window (FLTK, X11), sound-card (ALSA) or audio-coder
# (FAAC, GSM, Speex) library: neither among the shared libraries it loads (ldd) nor among the symbols
# it takes from outside (nm), where a static copy of one would show. Run by ctest with
# -DPROGRAM=<path of zprdecode>.
if(NOT PROGRAM OR NOT EXISTS "${PROGRAM}")
  message(FATAL_ERROR "zprdecode not found at '${PROGRAM}'")
endif()
set(forbidden "fltk|libX11|libasound|libfaac|libgsm|libspeex")
execute_process(COMMAND ldd "${PROGRAM}" OUTPUT_VARIABLE loaded RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ldd ${PROGRAM} failed (${rc})")
endif()
string(REGEX MATCHALL "[^\n]*(${forbidden})[^\n]*" found "${loaded}")
if(found)
  message(FATAL_ERROR "zprdecode loads a window, sound-card or audio-coder library:\n${found}")
endif()
execute_process(COMMAND nm -C "${PROGRAM}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm ${PROGRAM} failed (${rc})")
endif()
# FLTK's classes, Xlib's calls, ALSA's snd_ calls and the audio coders' entry points.
string(REGEX MATCHALL "[^\n]* (Fl_[A-Za-z_]*|Fl::[A-Za-z_]*|X(Open|Create|Map|Flush|Sync)[A-Za-z]*|snd_[a-z_]+|faacEnc[A-Za-z]*|gsm_[a-z]+|speex_[a-z_]+)[^\n]*" found "${symbols}")
if(found)
  message(FATAL_ERROR "zprdecode holds window, sound-card or audio-coder code:\n${found}")
endif()
message(STATUS "zprdecode links no window, sound-card or audio-coder library")
