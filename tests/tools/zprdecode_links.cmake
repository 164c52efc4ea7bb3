# Fails when the stream decoder tool needs a window (FLTK, X11), sound-card (ALSA) or audio-coder
# (FAAC, GSM, Speex) library: neither among the shared libraries it loads (ldd) nor among the symbols
# it takes from outside (nm), where a static copy of one would show. Run by ctest with
# -DPROGRAM=<path of zprdecode>.
if(NOT PROGRAM OR NOT EXISTS "${PROGRAM}")
  message(FATAL_ERROR "zprdecode not found at '${PROGRAM}'")
endif()
# Runs command on the program and fails when a line of its output matches pattern.
function(forbid what pattern)
  execute_process(COMMAND ${ARGN} "${PROGRAM}" OUTPUT_VARIABLE out RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${ARGN} ${PROGRAM} failed (${rc})")
  endif()
  string(REGEX MATCHALL "[^\n]*(${pattern})[^\n]*" found "${out}")
  if(found)
    message(FATAL_ERROR "zprdecode ${what}:\n${found}")
  endif()
endfunction()

forbid("loads a window, sound-card or audio-coder library" "fltk|libX11|libasound|libfaac|libgsm|libspeex" ldd)
# FLTK's classes, Xlib's calls, ALSA's snd_ calls and the audio coders' entry points.
forbid("holds window, sound-card or audio-coder code"
       " (Fl_[A-Za-z_]*|Fl::[A-Za-z_]*|X(Open|Create|Map|Flush|Sync)[A-Za-z]*|snd_[a-z_]+|faacEnc[A-Za-z]*|gsm_[a-z]+|speex_[a-z_]+)"
       nm -C)
message(STATUS "zprdecode links no window, sound-card or audio-coder library")
