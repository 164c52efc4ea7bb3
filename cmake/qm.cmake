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
endfunction()
