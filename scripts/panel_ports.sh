#!/usr/bin/env bash
# Gives the front panel's two ports empty names (no panel) in the settings file PROFILE, in its section
# [QM_HD_ENCODER], unless the file names them already; scripts/run.sh runs it before the encoder. The
# lines added take the line end of the file's first line, as the encoder's own writes do (a new file:
# CR LF, as win.ini has), and the rest of the file stays as it is.
set -euo pipefail
profile="$1"
touch "$profile"
eol=$'\r'
if [ -s "$profile" ] && ! head -n 1 "$profile" | grep -q $'\r$'; then eol=""; fi
for key in LCDPort2 LCDPort1; do
  grep -q "^$key=" "$profile" && continue
  if grep -q '^\[QM_HD_ENCODER\]' "$profile"; then
    awk -v line="$key=$eol" '{ print } !done && /^\[QM_HD_ENCODER\]\r?$/ { print line; done = 1 }' "$profile" \
      >"$profile.new"
    cat "$profile.new" >"$profile"  # written in place: the file keeps its owner and mode
    rm -f "$profile.new"
  else
    # A last line without its line end gets one first.
    if [ -s "$profile" ] && [ -n "$(tail -c 1 "$profile")" ]; then printf '%s\n' "$eol" >>"$profile"; fi
    printf '[QM_HD_ENCODER]%s\n%s=%s\n' "$eol" "$key" "$eol" >>"$profile"
  fi
done
