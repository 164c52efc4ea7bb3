# Unity (jumbo) builds of the libraries: most of a source's compile time goes into the standard and
# project headers it includes, which a batch of sources parses once. On a small machine this makes the
# libraries' share of each build (three builds in the test command) several times quicker. The codec
# is left out: its kernels carry per-file instruction-set options and are compiled a file at a time.
# Sources whose file-local names meet those of another source of their batch are compiled on their
# own.
set(QM_UNITY_LIBRARY_SOLO
    capture/capture_devices.cpp capture/capture_filters.cpp picture/deinterlacer_sse2.cpp
    picture/output_mmx.cpp picture/output_sse2.cpp picture/picture_scaling.cpp picture/synthetic_sequence.cpp
    pipeline/frame_slots.cpp pipeline/pipeline_links.cpp pipeline/synthetic_capture_graph.cpp platform/sync.cpp
    platform/sync_named.cpp remote/php_keys.cpp shell/value_dialog.cpp transport/t1e1_status.cpp)
list(TRANSFORM QM_UNITY_LIBRARY_SOLO PREPEND ${CMAKE_SOURCE_DIR}/)
set_source_files_properties(${QM_UNITY_LIBRARY_SOLO} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
option(QM_UNITY_LIBRARIES "Build the libraries above the codec as unity (jumbo) translation units" ON)
set(QM_UNITY_LIBRARY_BATCH 8 CACHE STRING "Library sources per unity translation unit")
function(qm_unity name)
  if(QM_UNITY_LIBRARIES AND NOT name MATCHES "^qm_codec")
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QM_UNITY_LIBRARY_BATCH})
  endif()
endfunction()

# qm_library(name "dir;dir" deps...): a static library of every .cpp in the folders, or an interface
# library while a folder has no sources yet, so that every layer links the same way from the start.
function(qm_library name dirs)
  set(srcs "")
  foreach(d IN LISTS dirs)
    file(GLOB_RECURSE s CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${d}/*.cpp)
    list(APPEND srcs ${s})
  endforeach()
  # The files a folder's base library (qm_base_library below) took are not built twice.
  get_property(taken GLOBAL PROPERTY QM_BASE_SOURCES)
  if(taken)
    list(REMOVE_ITEM srcs ${taken})
  endif()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
    qm_unity(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
endfunction()

# qm_base_library(name "file;file" deps...): a static library of the named sources of a folder that
# lower layers of a small program need without the rest of the folder (and without the window, sound
# and device libraries the rest links). The folder's own qm_library leaves these files out and links
# the base library instead.
function(qm_base_library name files)
  set(srcs "")
  foreach(f IN LISTS files)
    list(APPEND srcs ${CMAKE_SOURCE_DIR}/${f})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QM_BASE_SOURCES ${srcs})
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
  qm_unity(${name})
endfunction()
