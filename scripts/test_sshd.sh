#!/bin/bash
# A throwaway OpenSSH server on 127.0.0.1 for the tests, started without privileges: as the
# current user, or, when run as root, as a throwaway user made for it (member of "tty", so
# that its sshd may hand it a pseudo-terminal), so that nobody logs in as root. An
# unprivileged sshd checks no passwords: as root, a second, privileged sshd with PAM serves
# that user's random password (password and keyboard-interactive logins).
#
#   scripts/test_sshd.sh start <folder> [--owner <pid>] [--no-sftp] [--sftp-command <command>] [--config <file with sshd_config lines>] [--home-keys]
#   scripts/test_sshd.sh stop <folder>
#
# start writes <folder>/sshd.env (KEY=value lines): PORT, USER, CLIENT_KEY (an
# Ed25519 key without passphrase, authorized), REMOTE_HOME (<folder>/home, where SFTP starts
# too), AUTHORIZED_KEYS, HOST_KEY, LOG, PID, and as root also PW_PORT, PASSWORD, PW_LOG, PW_PID.
# --sftp-command serves SFTP by that command line instead of internal-sftp (started in the home).
# --home-keys also reads <folder>/home/.ssh/authorized_keys, the file key installation writes.
# --owner stops the servers (and removes the user) once that process is gone, or its watchdog is
# asked to end, so that a test that crashed leaves nothing behind.
set -euo pipefail

# useradd, chpasswd and userdel each lock /etc/passwd and give up soon when another holds it:
# tests running side by side take turns through one lock of their own.
users_lock=/tmp/kiv-test-users.lock
as_users_admin() { flock -w 300 "$users_lock" "$@"; }

cmd=${1:?usage: test_sshd.sh start|stop <folder> [options]}
dir=$(realpath -m "${2:?usage: test_sshd.sh start|stop <folder> [options]}")
shift 2

if [[ $cmd == stop ]]; then
  [[ -f "$dir/sshd.env" ]] || exit 0
  # shellcheck disable=SC1091
  source "$dir/sshd.env"
  pids=()
  for pidfile in "${PID:-}" "${PW_PID:-}"; do
    [[ -n "$pidfile" && -f "$pidfile" ]] && pids+=("$(cat "$pidfile")")
  done
  ((${#pids[@]})) && kill "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 40); do
    alive=0
    for p in "${pids[@]}"; do kill -0 "$p" 2>/dev/null && alive=1; done
    ((alive)) || break
    sleep 0.05
  done
  # Forced: sessions the tests left may still run as that user.
  [[ -n "${MADE_USER:-}" ]] && as_users_admin userdel -f "$MADE_USER" 2>/dev/null || true
  rm -f "$dir/sshd.env"
  exit 0
fi

sftp=yes
owner=
sftp_command=
extra=
home_keys=
while (($#)); do
  case $1 in
    --no-sftp) sftp=no ;;
    --owner) owner=$2; shift ;;
    --sftp-command) sftp_command=$2; shift ;;
    --config) extra=$(realpath "$2"); shift ;;
    --home-keys) home_keys=" $dir/home/.ssh/authorized_keys" ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

mkdir -p "$dir/home" "$dir/etc"
etc="$dir/etc"
ssh-keygen -q -t ed25519 -N '' -C kiv-test-host -f "$etc/host_ed25519"
ssh-keygen -q -t ed25519 -N '' -C kiv-test-client -f "$dir/client_ed25519"
cp "$dir/client_ed25519.pub" "$dir/authorized_keys"

made_user=
if ((EUID == 0)); then
  user="kivt$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')"
  as_users_admin useradd -M -d "$dir/home" -s /bin/bash -G tty "$user"
  made_user=$user
else
  user=$(id -un)
fi

free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
  echo "no free port" >&2; exit 1
}

write_config() {  # file port pidfile extra-lines...
  local file=$1 port=$2 pidfile=$3
  shift 3
  {
    echo "ListenAddress 127.0.0.1"
    echo "Port $port"
    echo "HostKey $etc/host_ed25519"
    echo "PidFile $pidfile"
    echo "StrictModes no"
    echo "AuthorizedKeysFile $dir/authorized_keys$home_keys"
    echo "PrintMotd no"
    echo "PrintLastLog no"
    if [[ $sftp == yes && -n "$sftp_command" ]]; then
      echo "Subsystem sftp $sftp_command"
    elif [[ $sftp == yes ]]; then
      echo "Subsystem sftp internal-sftp -d $dir/home"
    fi
    for line in "$@"; do echo "$line"; done
    [[ -n "$extra" ]] && cat "$extra"
  } >"$file"
}

# Starts sshd (as `as` when set) on a free port, again on another port when that one was taken.
start_sshd() {  # name as extra-lines...
  local name=$1 as=$2
  shift 2
  for _ in $(seq 20); do
    local port
    port=$(free_port)
    write_config "$etc/$name.conf" "$port" "$etc/$name.pid" "$@"
    rm -f "$etc/$name.log"
    local run=(/usr/sbin/sshd -f "$etc/$name.conf" -E "$etc/$name.log")
    [[ -n "$as" ]] && run=(runuser -u "$as" -- "${run[@]}")
    if "${run[@]}" 2>>"$etc/$name.err"; then
      for _ in $(seq 100); do
        [[ -s "$etc/$name.pid" ]] && grep -q "Server listening" "$etc/$name.log" 2>/dev/null && { echo "$port"; return; }
        sleep 0.05
      done
    fi
    [[ -s "$etc/$name.pid" ]] && kill "$(cat "$etc/$name.pid")" 2>/dev/null || true
  done
  echo "sshd did not start: $(cat "$etc/$name.log" "$etc/$name.err" 2>/dev/null)" >&2
  exit 1
}

[[ -n "$made_user" ]] && chown -R "$user" "$dir"
port=$(start_sshd sshd "$made_user" "UsePAM no")

{
  echo "PORT=$port"
  echo "USER=$user"
  echo "REMOTE_HOME=$dir/home"
  echo "CLIENT_KEY=$dir/client_ed25519"
  echo "AUTHORIZED_KEYS=$dir/authorized_keys"
  echo "HOST_KEY=$etc/host_ed25519.pub"
  echo "LOG=$etc/sshd.log"
  echo "PID=$etc/sshd.pid"
  echo "MADE_USER=$made_user"
} >"$dir/sshd.env"

if ((EUID == 0)); then
  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  echo "$user:$password" | as_users_admin chpasswd
  mkdir -p /run/sshd
  pw_port=$(start_sshd pw "" "UsePAM yes" "PasswordAuthentication yes" "KbdInteractiveAuthentication yes" "AllowUsers $user")
  {
    echo "PW_PORT=$pw_port"
    echo "PASSWORD=$password"
    echo "PW_LOG=$etc/pw.log"
    echo "PW_PID=$etc/pw.pid"
  } >>"$dir/sshd.env"
fi

if [[ -n "$owner" ]]; then
  script=$(realpath "$0")
  # Asked to end (the run that started it ends), it stops the servers first.
  nohup bash -c 'trap "\"\$2\" stop \"\$3\"; exit" TERM; while kill -0 "$1" 2>/dev/null; do sleep 1; done; "$2" stop "$3"' watchdog "$owner" "$script" "$dir" \
    </dev/null >/dev/null 2>&1 &
fi
