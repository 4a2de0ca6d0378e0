#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs the system under Wine.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
build=${VANTREL_BUILD:-$root/build}
echo
echo "Built into $build. The services are not assembled yet; the class library and its"
echo "tests are: run ./test.sh to run them under Wine."
