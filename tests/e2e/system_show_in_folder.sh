#!/usr/bin/env bash
# show_in_folder and is_directory through build/invoke, with the desktop stood in for: a
# default handler for folders (a desktop entry that writes what it was given) and a file
# manager on a private session bus (started by the bus on demand; it writes what it was shown).
# No helper program is on PATH.
set -u
INVOKE="${VV_BINARY_DIR:-build}/invoke"
TIMEOUT=$(command -v timeout)  # found now: the commands run with an empty PATH
FILE_MANAGER="${VV_BINARY_DIR:-build}/vv_file_manager"
T=$(mktemp -d)
bus_pid=""
silent_pid=""
trap '[ -n "$bus_pid" ] && kill "$bus_pid"; [ -n "$silent_pid" ] && kill "$silent_pid"; rm -rf "$T"' EXIT
mkdir -p "$T/data/applications" "$T/config" "$T/services" "$T/empty-bin" "$T/take dir,1" "$T/no-handler"
touch "$T/take dir,1/take 01 é.wav"
ln -s "$T/take dir,1" "$T/link-to-dir"
ln -s "$T/take dir,1/take 01 é.wav" "$T/link-to-file"
cat > "$T/open-folder" <<SH
#!/bin/sh
printf '%s\n' "\$@" > "$T/opened"
SH
chmod +x "$T/open-folder"
cat > "$T/data/applications/vv-folders.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Folders
Exec=$T/open-folder %f
MimeType=inode/directory;
EOF
printf '[Default Applications]\ninode/directory=vv-folders.desktop\n' > "$T/config/mimeapps.list"
cat > "$T/services/org.freedesktop.FileManager1.service" <<EOF
[D-BUS Service]
Name=org.freedesktop.FileManager1
Exec=$FILE_MANAGER $T/shown
EOF
# start_bus CONF [SERVICE_DIR]: a private session bus; sets bus_address and bus_pid.
start_bus() {
  cat > "$1" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$T</listen>
  <auth>EXTERNAL</auth>
  ${2:+<servicedir>$2</servicedir>}
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
  </policy>
</busconfig>
EOF
  { read -r bus_address; read -r bus_pid; } < <(dbus-daemon --config-file="$1" --fork --print-address=1 --print-pid=1)
  [ -n "$bus_address" ] || { echo "FAIL no private session bus"; exit 1; }
}
start_bus "$T/bus.conf" "$T/services"
fail=0

DESKTOP=(PATH="$T/empty-bin" XDG_DATA_HOME="$T/data" XDG_DATA_DIRS="$T/data" XDG_CONFIG_HOME="$T/config" XDG_CONFIG_DIRS="$T/config")
NO_BUS=("${DESKTOP[@]}" DBUS_SESSION_BUS_ADDRESS="unix:path=$T/no-bus")
WITH_BUS=("${DESKTOP[@]}" DBUS_SESSION_BUS_ADDRESS="$bus_address")

# run NAME EXPECTED_STATUS EXPECTED_OUTPUT COMMAND JSON [env...]
run() {
  local name=$1 want_status=$2 want_out=$3 cmd=$4 args=$5
  shift 5
  rm -f "$T/opened" "$T/shown"
  local out status
  # Every command must come back: a wait without end shows as status 124.
  out=$(env "$@" "$TIMEOUT" 60 "$INVOKE" "$cmd" "$args")
  status=$?
  if [ "$status" != "$want_status" ] || [ "$out" != "$want_out" ]; then
    echo "FAIL $name: status $status output $out (want $want_status $want_out)"
    fail=1
  else
    echo "ok   $name"
  fi
}

# expect_file NAME FILE EXPECTED: the handler runs on its own, so wait for its record.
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

run "folder is opened" 0 null show_in_folder "{\"path\":\"$T/take dir,1\"}" "${WITH_BUS[@]}"
expect_file "the default handler gets the folder alone" "$T/opened" "$T/take dir,1"
sleep 0.3
[ -e "$T/shown" ] && { echo "FAIL the file manager was asked to select a folder"; fail=1; }

run "file revealed over D-Bus" 0 null show_in_folder "{\"path\":\"$T/take dir,1/take 01 é.wav\"}" "${WITH_BUS[@]}"
expect_file "ShowItems selects the file" "$T/shown" "ShowItems file://$T/take%20dir,1/take%2001%20%C3%A9.wav"
sleep 0.3
[ -e "$T/opened" ] && { echo "FAIL the folder was opened although the file manager was asked"; fail=1; }

run "file without a session bus" 0 null show_in_folder "{\"path\":\"$T/take dir,1/take 01 é.wav\"}" "${NO_BUS[@]}"
expect_file "its folder is opened" "$T/opened" "$T/take dir,1"

# A bus on which no file manager is, nor can be started.
kill "$bus_pid"
start_bus "$T/bare-bus.conf"
run "file without a file manager on the bus" 0 null show_in_folder "{\"path\":\"$T/take dir,1/take 01 é.wav\"}" \
  "${DESKTOP[@]}" DBUS_SESSION_BUS_ADDRESS="$bus_address"
expect_file "its folder is opened instead" "$T/opened" "$T/take dir,1"

# A session bus that accepts and never answers (a stopped daemon): a socket that listens and
# never reads. Neither a file nor a folder waits on it for good; the file's folder is opened.
python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen(16)
print("listening", flush=True)
time.sleep(600)' "$T/silent-bus" > "$T/silent.log" &
silent_pid=$!
for _ in $(seq 1 50); do [ -s "$T/silent.log" ] && break; sleep 0.1; done
SILENT=("${DESKTOP[@]}" DBUS_SESSION_BUS_ADDRESS="unix:path=$T/silent-bus")
run "file with a silent session bus" 0 null show_in_folder "{\"path\":\"$T/take dir,1/take 01 é.wav\"}" "${SILENT[@]}"
expect_file "its folder is opened after the bound" "$T/opened" "$T/take dir,1"
run "folder with a silent session bus" 0 null show_in_folder "{\"path\":\"$T/take dir,1\"}" "${SILENT[@]}"
expect_file "the folder is opened" "$T/opened" "$T/take dir,1"
run "a NUL in the path opens nothing" 1 "\"Path contains a NUL character: $T/take dir,1\\\\0/x.wav\"" show_in_folder \
  "{\"path\":\"$T/take dir,1\\u0000/x.wav\"}" "${NO_BUS[@]}"
sleep 0.3
[ -e "$T/opened" ] && { echo "FAIL a path with a NUL opened the folder before it"; fail=1; }

run "missing file in existing folder" 0 null show_in_folder "{\"path\":\"$T/take dir,1/gone.wav\"}" "${NO_BUS[@]}"
expect_file "the folder is opened" "$T/opened" "$T/take dir,1"

run "missing file in missing folder" 1 "\"Path does not exist: $T/nope/gone.wav\"" show_in_folder "{\"path\":\"$T/nope/gone.wav\"}" "${NO_BUS[@]}"
run "bare missing name" 1 '"Path does not exist: surely-not-here.wav"' show_in_folder '{"path":"surely-not-here.wav"}' "${NO_BUS[@]}"
run "empty path" 1 '"Path does not exist: "' show_in_folder '{"path":""}' "${NO_BUS[@]}"
run "no handler for folders" 1 '"Failed to reveal in Finder: No application is registered as handling this file"' \
  show_in_folder "{\"path\":\"$T/take dir,1\"}" "${NO_BUS[@]}" XDG_DATA_HOME="$T/no-handler" XDG_DATA_DIRS="$T/no-handler" \
  XDG_CONFIG_HOME="$T/no-handler" XDG_CONFIG_DIRS="$T/no-handler"
run "missing argument" 1 '"invalid args `path` for command `show_in_folder`: command show_in_folder missing required key path"' show_in_folder '{}'

run "is_directory: folder" 0 true is_directory "{\"path\":\"$T/take dir,1\"}"
run "is_directory: link to folder" 0 true is_directory "{\"path\":\"$T/link-to-dir\"}"
run "is_directory: link to file" 0 false is_directory "{\"path\":\"$T/link-to-file\"}"
run "is_directory: missing" 0 false is_directory "{\"path\":\"$T/nope\"}"
run "is_directory: empty" 0 false is_directory '{"path":""}'

exit $fail
