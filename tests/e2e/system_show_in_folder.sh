#!/usr/bin/env bash
# show_in_folder and is_directory through build/invoke, with recording stand-ins for
# xdg-open and dbus-send first on PATH.
set -u
INVOKE="${VV_BINARY_DIR:-build}/invoke"
T=$(mktemp -d)
trap 'rm -rf "$T"' EXIT
mkdir -p "$T/bin" "$T/take dir,1" "$T/empty-bin"
touch "$T/take dir,1/take 01.wav"
ln -s "$T/take dir,1" "$T/link-to-dir"
ln -s "$T/take dir,1/take 01.wav" "$T/link-to-file"
cat > "$T/bin/xdg-open" <<SH
#!/bin/sh
printf '%s\n' "\$@" > "$T/xdg-open.args"
SH
cat > "$T/bin/dbus-send" <<SH
#!/bin/sh
printf '%s\n' "\$@" > "$T/dbus-send.args"
exit \${FAKE_DBUS_STATUS:-0}
SH
chmod +x "$T/bin/xdg-open" "$T/bin/dbus-send"
PATH_WITH_FAKES="$T/bin:$PATH"
fail=0

# run NAME EXPECTED_STATUS EXPECTED_OUTPUT COMMAND JSON [env...]
run() {
  local name=$1 want_status=$2 want_out=$3 cmd=$4 args=$5
  shift 5
  rm -f "$T/xdg-open.args" "$T/dbus-send.args"
  local out status
  out=$(env "$@" "$INVOKE" "$cmd" "$args")
  status=$?
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ]; then
    echo "FAIL $name: status $status output $out (want $want_status $want_out)"
    fail=1
  else
    echo "ok   $name"
  fi
}

# expect_file NAME FILE EXPECTED: the child runs on its own, so wait for its record.
expect_file() {
  local name=$1 file=$2 want=$3
  for _ in $(seq 1 50); do [ -s "$file" ] && break; sleep 0.1; done
  local got
  got=$(cat "$file" 2>/dev/null)
  if [ "$got" != "$want" ]; then
    echo "FAIL $name: got [$got] want [$want]"
    fail=1
  else
    echo "ok   $name"
  fi
}

NO_BUS=(PATH="$PATH_WITH_FAKES" DBUS_SESSION_BUS_ADDRESS=)
WITH_BUS=(PATH="$PATH_WITH_FAKES" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent)

run "folder is opened" 0 null show_in_folder "{\"path\":\"$T/take dir,1\"}" "${NO_BUS[@]}"
expect_file "xdg-open gets the folder alone" "$T/xdg-open.args" "$T/take dir,1"

run "file without a file manager" 0 null show_in_folder "{\"path\":\"$T/take dir,1/take 01.wav\"}" "${NO_BUS[@]}"
expect_file "its folder is opened" "$T/xdg-open.args" "$T/take dir,1"

run "file revealed over D-Bus" 0 null show_in_folder "{\"path\":\"$T/take dir,1/take 01.wav\"}" "${WITH_BUS[@]}"
ENC=$(printf '%s' "$T/take dir,1/take 01.wav" | sed 's/ /%20/g; s/,/%2C/g')
expect_file "ShowItems selects the file" "$T/dbus-send.args" "--session
--print-reply
--reply-timeout=5000
--dest=org.freedesktop.FileManager1
/org/freedesktop/FileManager1
org.freedesktop.FileManager1.ShowItems
array:string:file://$ENC
string:"
sleep 0.3
[ -e "$T/xdg-open.args" ] && { echo "FAIL xdg-open ran although the file manager answered"; fail=1; }

run "file manager does not answer" 0 null show_in_folder "{\"path\":\"$T/take dir,1/take 01.wav\"}" "${WITH_BUS[@]}" FAKE_DBUS_STATUS=1
expect_file "falls back to opening the folder" "$T/xdg-open.args" "$T/take dir,1"

run "missing file in existing folder" 0 null show_in_folder "{\"path\":\"$T/take dir,1/gone.wav\"}" "${NO_BUS[@]}"
expect_file "the folder is opened" "$T/xdg-open.args" "$T/take dir,1"

run "missing file in missing folder" 1 "\"Path does not exist: $T/nope/gone.wav\"" show_in_folder "{\"path\":\"$T/nope/gone.wav\"}" "${NO_BUS[@]}"
run "bare missing name" 1 '"Path does not exist: surely-not-here.wav"' show_in_folder '{"path":"surely-not-here.wav"}' "${NO_BUS[@]}"
run "empty path" 1 '"Path does not exist: "' show_in_folder '{"path":""}' "${NO_BUS[@]}"
run "no xdg-open on PATH" 1 '"Failed to reveal in Finder: No such file or directory (os error 2)"' show_in_folder "{\"path\":\"$T/take dir,1\"}" PATH="$T/empty-bin"
run "missing argument" 1 '"invalid args `path` for command `show_in_folder`: command show_in_folder missing required key path"' show_in_folder '{}'

run "is_directory: folder" 0 true is_directory "{\"path\":\"$T/take dir,1\"}"
run "is_directory: link to folder" 0 true is_directory "{\"path\":\"$T/link-to-dir\"}"
run "is_directory: link to file" 0 false is_directory "{\"path\":\"$T/link-to-file\"}"
run "is_directory: missing" 0 false is_directory "{\"path\":\"$T/nope\"}"
run "is_directory: empty" 0 false is_directory '{"path":""}'

exit $fail
