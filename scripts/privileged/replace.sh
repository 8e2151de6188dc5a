# Replaces (or, with an empty source, removes) the system copy of the input method. Run as root
# through the privilege broker: /bin/sh -c SCRIPT pinloom-install SOURCE TARGET ACCOUNT. The target
# must be the configured one, the account a user ID, and the new copy is checked here again; the old
# copy comes back whenever a step fails.
set -eu
umask 077
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
codesign=@PINLOOM_CODESIGN_TOOL@
# Where the input method's tools are installed (empty: not installed by this form of the script).
tools=@PINLOOM_TOOL_FOLDER@
# The registration the new copy makes of itself, with the component folder named.
registration_root=@PINLOOM_INPUT_SOURCE_ROOT@
configured_target=@PINLOOM_INPUT_METHODS_ROOT@/PinloomIME.app
requirement='anchor apple generic and identifier "mereloft.inputmethod.pinloom" and certificate leaf[subject.OU] = "@PINLOOM_TEAM_IDENTIFIER@" and certificate leaf[field.1.2.840.113635.100.6.1.13] exists'

fail() {
  printf '%s\n' "$1" >&2
  exit 1
}

# A program root runs must be a plain executable file that only its owner (this account) can change,
# in a folder only that owner can change.
trusted_tool() {
  [ ! -L "$1" ] && [ -f "$1" ] && [ -x "$1" ] || return 1
  for item in "$1" "$(dirname "$1")"; do
    [ "$(stat -c '%u' "$item")" = "$(id -u)" ] || return 1
    case $(stat -c '%A' "$item") in
      ?????w???? | ????????w?) return 1 ;;
    esac
  done
}

[ "$#" -eq 3 ] || fail "安装参数无效。"
source=$1
target=$2
account=$3
[ "$target" = "$configured_target" ] || fail "管理员授权仅用于系统输入法目录"
case $account in
  '' | *[!0-9]*) fail "用户编号无效：$account" ;;
esac
# Only the caller's own processes are stopped: the account is the one the broker authorized.
if [ -n "${PKEXEC_UID:-}" ] && [ "$PKEXEC_UID" != "$account" ]; then
  fail "用户编号与授权的用户不符：$account"
fi
if [ -n "$source" ]; then
  case $source in
    /*) ;;
    *) fail "安装包路径无效：$source" ;;
  esac
  if [ -L "$source" ] || [ ! -d "$source" ]; then fail "安装包路径无效：$source"; fi
fi
if [ -L "$target" ]; then
  fail "安装位置 $target 是符号链接。"
fi

directory=$(dirname "$target")
# A first install makes the system input method folder (readable by all, as the folders it is in).
if [ -n "$source" ] && [ ! -e "$directory" ] && [ ! -L "$directory" ]; then
  (umask 022 && mkdir -p "$directory")
fi
work=$(mktemp -d "$directory/.pinloom-install.XXXXXXXX")
incoming=$work/PinloomIME.app
previous=$work/previous.app
completed=0
moved_incoming=0

cleanup() {
  if [ "$completed" = 0 ] && [ "$moved_incoming" = 1 ]; then
    if ! mv -T "$target" "$incoming"; then
      printf '%s\n' "安装回退暂存目录位于 $work" >&2
      return
    fi
  fi
  if [ "$completed" = 0 ] && [ -e "$previous" ]; then
    if [ -e "$target" ] || [ -L "$target" ] || ! mv -T "$previous" "$target"; then
      printf '%s\n' "旧版备份位于 $previous" >&2
      return
    fi
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

if [ -n "$source" ]; then
  cp -R -P --preserve=mode,timestamps "$source" "$incoming"
  if [ "$(id -u)" = 0 ]; then
    chown -hR 0:0 "$incoming"
  fi
  chmod -R ug-s,go-w,a+rX "$incoming"
  # The first install brings the checker along: its copy inside the incoming bundle belongs to root
  # by now, and the bundle's signature covers it.
  if [ ! -e "$codesign" ] && [ ! -L "$codesign" ]; then
    codesign=$incoming/Contents/Helpers/pinloom-codesign
  fi
  trusted_tool "$codesign" || fail "签名检查工具不可信：$codesign"
  "$codesign" verify --deep --strict "-R=$requirement" "$incoming" || fail "安装包签名无效。"
fi

# Ends the old copy's processes of the calling user. Each one is checked again right before it is
# signalled: it must still run the moved program and belong to the account.
stop_previous() {
  executable=$previous/Contents/MacOS/PinloomIME
  [ -f "$executable" ] || return 0
  image=$(stat -L -c '%d:%i' "$executable")
  attempt=0
  while [ "$attempt" -lt 15 ]; do
    pids=$(lsof -nP -t -a -u "$account" -d txt "$executable" 2>/dev/null || true)
    [ -n "$pids" ] || return 0
    signal=TERM
    [ "$attempt" -lt 10 ] || signal=KILL
    for pid in $pids; do
      case $pid in
        '' | *[!0-9]*) continue ;;
      esac
      [ "$(stat -L -c '%d:%i' "/proc/$pid/exe" 2>/dev/null || true)" = "$image" ] || continue
      [ "$(stat -c '%u' "/proc/$pid" 2>/dev/null || true)" = "$account" ] || continue
      kill "-$signal" "$pid" 2>/dev/null || true
    done
    sleep 0.15
    attempt=$((attempt + 1))
  done
  fail "旧版珀键仍在运行，安装已停止。"
}

if [ -e "$target" ]; then
  mv -T "$target" "$previous"
  stop_previous
fi

if [ -n "$source" ]; then
  mv -n -T "$incoming" "$target"
  moved_incoming=1
  # The checker that came with the new copy moved with it.
  [ "$codesign" != "$incoming/Contents/Helpers/pinloom-codesign" ] || codesign=$target/Contents/Helpers/pinloom-codesign
  registration=$("$codesign" info PinloomSystemInputSourceRegistration "$target" 2>/dev/null || true)
  if [ "$registration" = "true" ]; then
    [ -n "$registration_root" ] || fail "系统输入源目录未设置。"
    env -i PINLOOM_INPUT_SOURCE_ROOT="$registration_root" PINLOOM_INSTALL_ROOT="$directory" \
      "$target/Contents/MacOS/PinloomIME" --register-system-input-source
  fi
  # The tools the scripts and the installer run come with the input method.
  if [ -n "$tools" ]; then
    for name in pinloom-codesign pinloom-lsregister; do
      tool=$target/Contents/Helpers/$name
      [ -f "$tool" ] && [ ! -L "$tool" ] || continue
      if [ ! -e "$tools" ] && [ ! -L "$tools" ]; then mkdir -p -m 755 "$tools"; fi
      staged=$(mktemp "$tools/.$name.XXXXXXXX")
      cp "$tool" "$staged"
      chmod 755 "$staged"
      mv -f -T "$staged" "$tools/$name"
      trusted_tool "$tools/$name" || fail "工具目录权限异常：$tools"
    done
  fi
fi
completed=1
