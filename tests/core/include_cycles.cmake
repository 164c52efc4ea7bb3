# No include cycle between units (a unit is a folder's foo.h and foo.cpp): scripts/include_cycles.py
# lists every cycle with its edges and exits with 1 when there is one. The check first runs on a
# fixture that holds one cycle (a.h <-> b.h, with c.h above it), which it must name alone, and then on
# the source tree, which must have none. Run by ctest with -DPYTHON=<python3> -DSOURCE_DIR=<repository>
# -DFIXTURE=<fixture folder>.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/scripts/include_cycles.py -v ${FIXTURE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1 OR NOT out MATCHES "^2 core/a core/b\n" OR NOT out MATCHES "\n1 cycles, 2 units\n")
  message(FATAL_ERROR "the check does not find the fixture's one cycle (exit ${rc}):\n${out}${err}")
endif()
execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/scripts/include_cycles.py -v ${SOURCE_DIR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "include cycles between units (exit ${rc}); where two units need each other, they "
                      "are one unit or the shared part moves down:\n${out}${err}")
endif()
