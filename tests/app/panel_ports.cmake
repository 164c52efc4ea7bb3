# scripts/panel_ports.sh (run by scripts/run.sh before the encoder) names the front panel's two ports
# empty in the settings file and keeps the file's line ends: CR LF lines stay CR LF with the new lines
# in the encoder's section, LF files get LF lines, a file without the section gets it (after a last line
# that lacked its line end), a new file is written with CR LF, and names already there stay. Run by
# ctest with -DSOURCE_DIR=<repository> -DWORK_DIR=<a folder of its own>.
cmake_minimum_required(VERSION 3.25)
string(ASCII 13 CR)
set(LF "\n")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(check name before after)
  set(profile ${WORK_DIR}/${name}.ini)
  if(NOT before STREQUAL "<none>")
    file(WRITE ${profile} "${before}")
  endif()
  execute_process(COMMAND bash ${SOURCE_DIR}/scripts/panel_ports.sh ${profile} RESULT_VARIABLE rc ERROR_VARIABLE err)
  # Compared byte for byte: a text read would drop the carriage returns.
  file(WRITE ${profile}.wanted "${after}")
  file(READ ${profile} got HEX)
  file(READ ${profile}.wanted wanted_bytes HEX)
  if(NOT rc EQUAL 0 OR NOT got STREQUAL wanted_bytes)
    file(READ ${profile} got)
    string(REPLACE "${CR}" "\\r" shown "${got}")
    string(REPLACE "${CR}" "\\r" wanted "${after}")
    message(FATAL_ERROR "${name}: exit ${rc} ${err}\nthe file holds:\n${shown}\nwanted:\n${wanted}")
  endif()
endfunction()

set(E "${CR}${LF}")
check(crlf "[QM_HD_ENCODER]${E}LOG=1${E}[morla]${E}x=1${E}"
           "[QM_HD_ENCODER]${E}LCDPort1=${E}LCDPort2=${E}LOG=1${E}[morla]${E}x=1${E}")
check(lf "[QM_HD_ENCODER]${LF}LOG=1${LF}" "[QM_HD_ENCODER]${LF}LCDPort1=${LF}LCDPort2=${LF}LOG=1${LF}")
check(other_section_crlf "[morla]${E}x=1${E}" "[morla]${E}x=1${E}[QM_HD_ENCODER]${E}LCDPort1=${E}LCDPort2=${E}")
check(no_last_line_end "[morla]${LF}x=1" "[morla]${LF}x=1${LF}[QM_HD_ENCODER]${LF}LCDPort1=${LF}LCDPort2=${LF}")
check(new_file "<none>" "[QM_HD_ENCODER]${E}LCDPort1=${E}LCDPort2=${E}")
check(named "[QM_HD_ENCODER]${E}LCDPort2=/dev/ttyS1${E}LCDPort1=${E}"
            "[QM_HD_ENCODER]${E}LCDPort2=/dev/ttyS1${E}LCDPort1=${E}")
