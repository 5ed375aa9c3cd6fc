#!/usr/bin/env bash
# Regenerates docs/architecture.svg, the picture of the engine's layers, from
# the build's own target graph: CMake's --graphviz output of a configure in
# build-graph/, cut to the engine's libraries (no tests, tools, interface
# targets or outside libraries), reduced to the edges that are not implied by
# others (tred) and drawn by dot. Needs graphviz (scripts/deps.sh docs).
# Run it after a change of the layers' targets, and commit the SVG.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh docs

graph=build-graph
mkdir -p "$graph"
cat >"$graph/CMakeGraphVizOptions.cmake" <<'EOF'
set(GRAPHVIZ_GRAPH_NAME "QORParse engine")
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_INTERFACE_LIBS FALSE)
set(GRAPHVIZ_EXECUTABLES FALSE)
set(GRAPHVIZ_CUSTOM_TARGETS FALSE)
EOF
cmake -S . -B "$graph" -G Ninja -DQOR_BUILD_TESTS=OFF -DQOR_BUILD_TOOLS=OFF \
  --graphviz="$graph/targets.dot" >/dev/null

# Without CMake's legend; each layer named with its folder; the library
# (the exports) on top.
python3 - "$graph/targets.dot" "$graph/engine.dot" <<'EOF'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
text = re.sub(r"subgraph clusterLegend \{.*?\n\}\n", "", text, flags=re.S)
def label(match):
    name = match.group(1)
    if name == "qorparse":
        return 'label = "qorparse\\nthe library: src/frame/exports.cpp"'
    return 'label = "%s\\nsrc/%s/"' % (name, name[len("qor"):])
text = re.sub(r'label = "(qor[a-z]+)"', label, text)
text = text.replace('node [\n  fontsize = "12"\n];',
                    'node [\n  fontsize = "12", fontname = "Helvetica"\n];\nedge [ color = "#444444" ];', 1)
open(sys.argv[2], "w", encoding="utf-8").write(text)
EOF
tred "$graph/engine.dot" | dot -Tsvg -o docs/architecture.svg
echo "docs/architecture.svg written"
