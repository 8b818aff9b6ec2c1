// Where Debian installs the sources the converter takes by default: both the
// converter and the advice on fresher data look there.
#pragma once

// IPFire's location database, as libloc's own tools keep it.
inline constexpr char kLocationDatabase[] = "/var/lib/location/database.db";

// Tor's files (tor-geoipdb).
inline constexpr char kTorRanges[] = "/usr/share/tor/geoip";
inline constexpr char kTorRanges6[] = "/usr/share/tor/geoip6";
