#!/usr/bin/env bash
# Guards of the machine boundary's meeting points, run by ctest. Each rule names what only its
# meeting point may call; a line outside it fails the check unless the allow-list below names it
# (file, a fixed text of the line, and why it is safe).
#
#   expansion   A value is expanded once. NormalizePath expands script text: its argument is a
#               statement's parameter as the script wrote it, never text that was expanded already
#               (ExpandVars, TranslatedParam, PathParam, GetVar: CollapsePath or VariableAsPath
#               take those); NormalizeUncPath takes only a script variable's value (the installer
#               runner's, CollapseUncPath the rest); nothing expands an expansion's result again.
#   cmdline     Command lines are built by win32::QuoteArgument / JoinCommandLine /
#               EscapeCommandLineValue and split by win32::SplitCommandLine (platform/win32/src/
#               cmdline.cpp): no argument is wrapped in double quotes by hand.
#               (A quote right after a prefix, `-d=\"" + folder`, is an argument quoted by hand too.)
#   Modes, owners, sizes and times changed by path are guarded from the built objects, whatever
#   the source spells (scripts/symbol-guard.py, the rule "attributes").
#   machine     platform/machine writes drive C and its side files through the resolver, the
#               writers' open (OpenForWriting) and OpenSideFile: no ofstream, no open(O_CREAT).
set -u
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2

# file :: fixed text of the line :: why it is safe
allow='
engine/script/src/ScriptValues.cpp :: SingleBackslashes(ExpandVars(text)) :: NormalizePath itself: the one expansion of script text
engine/install/src/native/NativeSpool.cpp :: return NormalizePath(text) :: Path() takes p(n), a statement parameter as written
engine/statements/src/IisStatements.cpp :: NormalizePath(number) :: number is the raw part of run.Param(3) before its bar
engine/script/src/ControlFlow.cpp :: IsDataVariable(name) ? GetVar(name) : ExpandVars(GetVar(name)) :: a value from outside is taken as it is; only a script value is expanded
engine/statements/src/TextStatements.cpp :: !IsDataVariable(name) ? ExpandVars(GetVar(name)) :: only a script value is expanded; a value from outside is taken as it is
engine/script/src/StubImage.cpp :: "\"" + path + "\" is not a valid executable image" :: an error message, no command line
engine/install/src/cache/ProductState.cpp :: "\"" + code + "\" is not a GUID in braces" :: an error message, no command line
tools/tvxbuild/Listing.cpp :: "\"" + ch + "\" cannot be written :: an error message, no command line
platform/machine/src/machine.cpp :: O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC :: OpenSideFile itself: no link followed, anything but a file with one name refused
platform/vcl/src/GlassControls.cpp :: line += " text=\"" + d.text :: a line of the window log that describes a glass text, no command line
platform/win32/src/cmdline.cpp :: return "\"" + EscapeCommandLineValue(argument, true) + "\"" :: QuoteArgument itself
platform/machine/src/machine.cpp :: OpenForWriting(h.host.native(), O_WRONLY | O_CREAT | O_TRUNC, mode) :: the writers open
'

sources() { find "$@" -type f \( -name '*.cpp' -o -name '*.h' \) -not -path '*/tests/*' -not -path '*/fuzz/*' \
  -not -path '*/testing/*' -not -name 'testing.h' 2>/dev/null | sort; }

failures=0
check() {  # rule, extended regex, folders...
  local rule=$1 pattern=$2
  shift 2
  while IFS= read -r hit; do
    [ -z "$hit" ] && continue
    local file=${hit%%:*} rest=${hit#*:}
    local line=${rest#*:}
    local ok=0
    while IFS= read -r entry; do
      [ -z "$entry" ] && continue
      local afile=${entry%% :: *} atext=${entry#* :: }
      atext=${atext% :: *}
      if [ "$afile" = "$file" ] && [[ "$line" == *"$atext"* ]]; then ok=1; break; fi
    done <<<"$allow"
    if [ $ok = 0 ]; then
      echo "boundary guard ($rule): $file:${rest%%:*}: ${line#"${line%%[![:space:]]*}"}"
      failures=$((failures + 1))
    fi
  done < <(sources "$@" | xargs grep -nP "$pattern" /dev/null 2>/dev/null)
}

# A NormalizePath whose argument is not a parameter as the script wrote it.
check expansion 'NormalizePath\((?!run\.Param\(|run\.ParamAt\(|param\(|std::string_view text\))' engine tools
check expansion 'NormalizeUncPath\((?!raw\)|const std::string& text\))' engine tools
# Expansion of what was expanded already.
check expansion '(ExpandVars|ExpandVarsQuoted|NormalizePath|NormalizeUncPath|ExpandCommandLine)\((ExpandVars|ExpandVarsQuoted|TranslatedParam|PathParam|ParametersParam|NormalizePath|CollapsePath|VariableAsPath|ResolveVarRef|GetVar)\(' engine tools
# An argument wrapped in double quotes by hand.
check cmdline '(^|[(=,+ ])"\\"" \+ ' engine platform outside tools imaging
check cmdline '=\\"" *\+ ' engine platform outside tools imaging
# The machine's own files written past the resolver and the writers.
check machine '(std::ofstream|O_CREAT)' platform/machine/src/machine.cpp platform/machine/src/deletemark.cpp platform/machine/src/database.cpp platform/machine/src/stores.cpp

if [ $failures -gt 0 ]; then
  echo "boundary guard: $failures line(s) outside their meeting point (see the rules at the top of scripts/check-boundary.sh)"
  exit 1
fi
echo "boundary guard: 1 passed, 0 failed"
