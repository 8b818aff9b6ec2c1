# Sourced by the run and refresh scripts: works from the project's root,
# installs what is missing, configures the default build, and says where its
# programs are.
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tools/deps.sh
cmake --preset default >/dev/null
bin="$PWD/build/default/bin"
