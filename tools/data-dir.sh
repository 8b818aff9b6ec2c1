# Sourced by the run and refresh scripts: where the country database lives.
data_dir="${XDG_DATA_HOME:-$HOME/.local/share}/terravox-locator"
