# Sourced by the run and refresh scripts: works from the project's root,
# installs what is missing, fetches Tor's range lists, configures the default
# build, and says where its programs and Tor's files are.
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tools/deps.sh
tor=$(tools/tor-files.sh)
cmake --preset default >/dev/null
bin="$PWD/build/default/bin"
