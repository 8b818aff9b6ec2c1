#!/usr/bin/perl
# Writes a small MaxMind DB with Perl's reference writer (Debian's
# libmaxmind-db-writer-perl), in the layouts real country files use:
# GeoLite2's country and registered_country maps, and a top-level
# country_code. Prints the networks it wrote, one a line.
# Usage: make_mmdb.pl OUTPUT IP-VERSION
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my ($output, $ip_version) = @ARGV;
my %types = (
    country => 'map', registered_country => 'map', names => 'map',
    iso_code => 'utf8_string', en => 'utf8_string', country_code => 'utf8_string', note => 'utf8_string',
);
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version => $ip_version,
    record_size => 24,
    database_type => 'Terravox-Test-Country',
    languages => ['en'],
    description => { en => 'Networks for the converter test' },
    map_key_type_callback => sub { $types{ $_[0] } },
    remove_reserved_networks => 0,
    alias_ipv6_to_ipv4 => $ip_version == 6 ? 1 : 0,
);
sub country { return { country => { iso_code => $_[0], names => { en => "Country $_[0]" } } } }
my @networks = (
    ['0.0.0.0/24', country('AU')],
    ['1.0.0.0/24', country('AU')],
    ['1.0.1.0/24', { registered_country => { iso_code => 'CN' } }],
    ['1.0.2.0/23', { country_code => 'jp' }],
    ['1.0.4.0/22', { note => 'no country' }],
    ['8.8.8.0/24', country('US')],
    ['8.8.9.0/24', country('US')],
    ['81.2.69.128/25', country('GB')],
    ['255.255.255.0/24', country('NZ')],
);
push @networks, (
    ['2001:4860::/32', country('US')],
    ['2a02:ff00::/24', country('IT')],
    ['2c0f:fff0::/28', { registered_country => { iso_code => 'NG' } }],
    ['ffff:ffff:ffff:ffff::/64', country('FR')],
) if $ip_version == 6;
$tree->insert_network($_->[0], $_->[1]) for @networks;
print "$_->[0]\n" for @networks;
open(my $fh, '>:raw', $output) or die "cannot write $output: $!";
$tree->write_tree($fh);
close($fh) or die "cannot write $output: $!";
