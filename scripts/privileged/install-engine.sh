# Installs one engine release into the system engine folder. Run as root through the privilege
# broker: /bin/sh -c SCRIPT pinloom-install SOURCE ROOT REVISION RELEASE. Nothing the caller passes
# is trusted: the root must be the configured one, every argument is checked, and the signature and
# release of the root-owned copy are checked here again. An installed release is never replaced.
set -eu
umask 022
PATH=/usr/sbin:/usr/bin:/sbin:/bin
export PATH
codesign=@PINLOOM_CODESIGN_TOOL@
installed_host=@PINLOOM_INPUT_METHODS_ROOT@/PinloomIME.app
configured_root=@PINLOOM_ENGINE_ROOT@
requirement='anchor apple generic and identifier "mereloft.pinloom.macengine" and certificate leaf[subject.OU] = "@PINLOOM_TEAM_IDENTIFIER@" and certificate leaf[field.1.2.840.113635.100.6.1.13] exists'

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

[ "$#" -eq 4 ] || fail "安装参数无效。"
source=$1
root=$2
revision=$3
release=$4

[ "$root" = "$configured_root" ] || fail "系统引擎目录无效：$root"
case $source in
  /*) ;;
  *) fail "引擎安装包路径无效：$source" ;;
esac
if [ -L "$source" ] || [ ! -d "$source" ]; then fail "引擎安装包路径无效：$source"; fi
case $revision in
  *[!0-9a-f]*) fail "输入法宿主版本无效" ;;
esac
[ "${#revision}" -eq 64 ] || fail "输入法宿主版本无效"
case $release in
  *[!0-9a-z.-]*) fail "引擎版本无效：$release" ;;
esac
# One line only (checked above), so grep judges the whole text.
printf '%s\n' "$release" | grep -Eqx '(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)-build[1-9][0-9]*' ||
  fail "引擎版本无效：$release"

# A host installed before its tools were: the checker inside the installed, root-owned copy.
if [ ! -e "$codesign" ] && [ ! -L "$codesign" ]; then
  codesign=$installed_host/Contents/Helpers/pinloom-codesign
fi
trusted_tool "$codesign" || fail "签名检查工具不可信：$codesign"

owner=$(id -u)
check_folder() {
  if [ ! -e "$1" ] && [ ! -L "$1" ]; then
    mkdir -m 755 "$1" 2>/dev/null || true
  fi
  if [ -L "$1" ] || [ ! -d "$1" ] || [ "$(stat -c '%u:%a' "$1")" != "$owner:755" ]; then
    fail "系统引擎目录权限异常：$1"
  fi
}

check_folder "$root"
channel=$root/$revision
check_folder "$channel"

work=$(mktemp -d "$channel/.install.XXXXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' HUP INT TERM
staged=$work/PinloomEngine.app

cp -R -P --preserve=mode,timestamps "$source" "$staged"
if [ "$owner" = 0 ]; then
  chown -hR 0:0 "$staged"
fi
# Everyone runs the engine; nobody but root may change it.
chmod -R ug-s,go-w,a+rX "$staged"
"$codesign" verify --deep --strict "-R=$requirement" "$staged" || fail "引擎安装包签名无效。"

version=$("$codesign" info CFBundleShortVersionString "$staged") || fail "引擎版本无效：$release"
build=$("$codesign" info CFBundleVersion "$staged") || fail "引擎版本无效：$release"
[ "$release" = "$version-build$build" ] || fail "引擎版本与安装包不符：$release"

destination=$channel/$release
check_folder "$destination"
installed=$destination/PinloomEngine.app
if [ ! -e "$installed" ] && [ ! -L "$installed" ]; then
  mv -n -T "$staged" "$installed"
fi
[ ! -L "$installed" ] || fail "安装位置 $installed 是符号链接。"
"$codesign" verify --deep --strict "-R=$requirement" "$installed" || fail "已安装的引擎签名无效：$installed"
if [ -d "$staged" ]; then
  cmp -s "$staged/Contents/_CodeSignature/CodeResources" "$installed/Contents/_CodeSignature/CodeResources" &&
    cmp -s "$staged/Contents/MacOS/PinloomEngine" "$installed/Contents/MacOS/PinloomEngine" ||
    fail "已安装的同名引擎版本内容不同：$installed"
fi
