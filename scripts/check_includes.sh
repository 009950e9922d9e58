#!/usr/bin/env bash
# Checks that every source file under app/ includes only what the module
# graph of README.md ("Layout") allows, and prints one line per include that
# runs against it:
#   - an "app/..." header of a module of a higher tier;
#   - an "app/..." header against an arrow of the graph (face -> background
#     -> core; printing -> the widget modules -> main_window);
#   - any Qt header in a module of the no-Qt tier;
#   - a Qt Widgets or Qt Print Support class below the Qt Widgets tier.
# Exits 1 when it printed any, 0 when the tree keeps the direction.
#
# README.md's Layout is the source of the graph. The script keeps the graph's
# text below as data and refuses to run when the README's differs: change
# both together.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly GRAPH='    numeric, nn (runner, kernels/, pipelines/), matting      no Qt
    platform, app, utils                                     Qt Core/Gui
    face -> background -> core;  updater                     no Qt Widgets
    printing -> image_view, panels, panels/background_panel,
    camera_dialog, update, ui  -> main_window                Qt Widgets'

# The indented block under "## Layout".
readme_graph=$(awk '/^## Layout/ { in_layout = 1; next }
  in_layout && /^## / { exit }
  in_layout && /^    / { print; seen = 1; next }
  in_layout && seen && !/^$/ { exit }' README.md)
if [[ "$readme_graph" != "$GRAPH" ]]; then
  echo "check_includes: README.md's Layout graph differs from the one in $0; update the script with it" >&2
  exit 2
fi

# Tier of each module: 0 no Qt, 1 Qt Core/Gui, 2 no Qt Widgets, 3 Qt Widgets.
declare -A TIER=(
  [numeric]=0 [nn]=0 [matting]=0
  [platform]=1 [app]=1 [utils]=1
  [face]=2 [background]=2 [core]=2 [updater]=2
  [printing]=3 [image_view]=3 [panels]=3 [panels/background_panel]=3 [camera_dialog]=3 [update]=3 [ui]=3 [main_window]=3
)
readonly TIER_NAMES=("no Qt" "Qt Core/Gui" "no Qt Widgets" "Qt Widgets")
# Arrows within a tier: chain name and place along it; a module may include
# only modules of its own place or an earlier one of the same chain.
declare -A CHAIN=(
  [face]=engine:0 [background]=engine:1 [core]=engine:2
  [printing]=widgets:0
  [image_view]=widgets:1 [panels]=widgets:1 [panels/background_panel]=widgets:1
  [camera_dialog]=widgets:1 [update]=widgets:1 [ui]=widgets:1 [main_window]=widgets:2
)

# Sets MODULE to the module of a path under app/ (a source file or an included
# header); the numeric library is the no-Qt part of app/utils. Empty for an
# unknown folder.
module_of() {
  MODULE=""
  case "$1" in
    app/utils/numeric.* | app/utils/bit_depth.* | app/utils/cpu_count.* | app/utils/no_init_allocator.h | \
    app/utils/exception_reason.h)
      MODULE=numeric ;;
    app/core/nn/*) MODULE=nn ;;
    app/core/matting/*) MODULE=matting ;;
    app/core/face/*) MODULE=face ;;
    app/core/background/*) MODULE=background ;;
    app/core/updater/*) MODULE=updater ;;
    app/core/*/*) MODULE="" ;;
    app/core/*) MODULE=core ;;
    app/ui/printing/*) MODULE=printing ;;
    app/ui/image_view/*) MODULE=image_view ;;
    app/ui/panels/background_panel/*) MODULE=panels/background_panel ;;
    app/ui/panels/*/*) MODULE="" ;;
    app/ui/panels/*) MODULE=panels ;;
    app/ui/camera_dialog/*) MODULE=camera_dialog ;;
    app/ui/update/*) MODULE=update ;;
    app/ui/main_window/*) MODULE=main_window ;;
    app/ui/*/*) MODULE="" ;;
    app/ui/*) MODULE=ui ;;
    app/platform/*) MODULE=platform ;;
    app/utils/*/*) MODULE="" ;;
    app/utils/*) MODULE=utils ;;
    app/*/*) MODULE="" ;;
    app/*) MODULE=app ;;
    *) MODULE="" ;;
  esac
}

# The class headers of Qt's widget modules, from the installed Qt.
qt_headers=""
for query in "qtpaths6 --query QT_INSTALL_HEADERS" "qmake6 -query QT_INSTALL_HEADERS" "qtpaths --query QT_INSTALL_HEADERS"; do
  if qt_headers=$($query 2>/dev/null) && [[ -d "$qt_headers/QtWidgets" ]]; then break; fi
  qt_headers=""
done
readonly WIDGET_MODULES=(QtWidgets QtPrintSupport QtOpenGLWidgets QtSvgWidgets)
declare -A WIDGET_CLASS=()
if [[ -n "$qt_headers" ]]; then
  for m in "${WIDGET_MODULES[@]}"; do
    WIDGET_CLASS[$m]=$m
    [[ -d "$qt_headers/$m" ]] || continue
    for f in "$qt_headers/$m"/Q*; do
      name=${f##*/}
      [[ "$name" == *.* ]] || WIDGET_CLASS[$name]=$m
    done
  done
else
  echo "check_includes: Qt's headers not found (qtpaths6); only the module prefixes of Qt's widget modules are checked" >&2
  for m in "${WIDGET_MODULES[@]}"; do WIDGET_CLASS[$m]=$m; done
fi

failures=0
report() {
  echo "$1"
  failures=$((failures + 1))
}

while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  directive=${rest#*:}
  module_of "$file"
  from=$MODULE
  if [[ -z "$from" ]]; then
    report "$file: in no module of README.md's Layout (add its folder there and to $0)"
    continue
  fi
  from_tier=${TIER[$from]}
  if [[ "$directive" =~ \#[[:space:]]*include[[:space:]]*\"(app/[^\"]+)\" ]]; then
    target=${BASH_REMATCH[1]}
    module_of "$target"
    to=$MODULE
    [[ -n "$to" ]] || continue  # generated headers and the like
    to_tier=${TIER[$to]}
    if ((to_tier > from_tier)); then
      report "$file:$line: upward include: $from (${TIER_NAMES[$from_tier]}) includes $target of $to (${TIER_NAMES[$to_tier]})"
    elif [[ -n "${CHAIN[$from]:-}" && -n "${CHAIN[$to]:-}" && "${CHAIN[$from]%%:*}" == "${CHAIN[$to]%%:*}" ]] &&
      ((${CHAIN[$to]##*:} > ${CHAIN[$from]##*:})); then
      report "$file:$line: upward include: $from includes $target of $to, against the arrow $from -> $to"
    fi
  elif [[ "$directive" =~ \#[[:space:]]*include[[:space:]]*\<((Qt[A-Za-z]*)/)?(Q[A-Za-z0-9_]*)\> ]]; then
    qt_module=${BASH_REMATCH[2]}
    name=${BASH_REMATCH[3]}
    if ((from_tier == 0)); then
      report "$file:$line: Qt in a module without Qt: $from (${TIER_NAMES[0]}) includes <${qt_module:+$qt_module/}$name>"
    elif ((from_tier < 3)); then
      if [[ -n "$qt_module" ]]; then owner=${WIDGET_CLASS[$qt_module]:-}; else owner=${WIDGET_CLASS[$name]:-}; fi
      if [[ -n "$owner" ]]; then
        report "$file:$line: upward include: $from (${TIER_NAMES[$from_tier]}) includes <${qt_module:+$qt_module/}$name> of $owner (${TIER_NAMES[3]} only)"
      fi
    fi
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' app --include='*.h' --include='*.cpp' --include='*.h.in' | sort -t: -k1,1 -k2,2n)

if ((failures > 0)); then
  echo "check_includes: $failures include(s) against the module graph of README.md's Layout" >&2
  exit 1
fi
echo "check_includes: every include under app/ follows README.md's Layout"
