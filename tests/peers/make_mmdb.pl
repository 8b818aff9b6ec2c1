#!/usr/bin/perl
# Writes a small MaxMind DB with Perl's reference writer (Debian's
# libmaxmind-db-writer-perl), in the layouts real files use: GeoLite2's
# country and registered_country maps, a top-level country_code, and
# GeoLite2-ASN's autonomous_system_number and autonomous_system_organization.
# Prints the networks it wrote, one a line.
# Usage: make_mmdb.pl OUTPUT IP-VERSION [LAYOUT]
# LAYOUT: country (the default), asn (an ASN file, its database_type naming
# ASN), asn-untyped (the same records under a type that does not name ASN),
# or both (a country and an AS in each record, as City files with AS fields).
use strict;
use warnings;
use utf8;
use MaxMind::DB::Writer::Tree;

my ($output, $ip_version, $layout) = @ARGV;
$layout //= 'country';
my %types = (
    country => 'map', registered_country => 'map', names => 'map',
    iso_code => 'utf8_string', en => 'utf8_string', country_code => 'utf8_string', note => 'utf8_string',
    autonomous_system_number => 'uint32', autonomous_system_organization => 'utf8_string',
);
my %database_types = (
    country => 'Terravox-Test-Country', asn => 'Terravox-Test-ASN', 'asn-untyped' => 'Terravox-Test-Networks',
    both => 'Terravox-Test-City',
);
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version => $ip_version,
    record_size => 24,
    database_type => $database_types{$layout},
    languages => ['en'],
    description => { en => 'Networks for the converter test' },
    map_key_type_callback => sub { $types{ $_[0] } },
    remove_reserved_networks => 0,
    alias_ipv6_to_ipv4 => $ip_version == 6 ? 1 : 0,
);
sub country { return { country => { iso_code => $_[0], names => { en => "Country $_[0]" } } } }
sub as {
    my %record = (autonomous_system_number => $_[0]);
    $record{autonomous_system_organization} = $_[1] if defined $_[1];
    return \%record;
}
my @networks;
if ($layout eq 'country') {
    @networks = (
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
} elsif ($layout eq 'asn' || $layout eq 'asn-untyped') {
    @networks = (
        ['0.0.0.0/24', as(13335, 'Cloudflare, Inc.')],
        ['1.0.0.0/24', as(13335, 'Cloudflare, Inc.')],
        ['1.0.1.0/24', as(13335, 'Cloudflare, Inc.')],  # joined to the one before
        ['1.0.2.0/23', as(4294967295, 'The last AS')],
        ['1.0.4.0/22', { autonomous_system_organization => 'No number' }],
        ['1.0.8.0/21', as(0, 'AS 0, which is none')],
        ['8.8.8.0/24', as(15169, 'Google LLC')],
        ['8.8.9.0/24', as(15170)],  # not named
        ['255.255.255.0/24', as(64512, 'Privé, S.A.')],
    );
    push @networks, (
        ['2001:4860::/32', as(15169, 'Google LLC')],
        ['2a02:ff00::/24', as(64512, 'Privé, S.A.')],
        ['ffff:ffff:ffff:ffff::/64', as(7, 'Seven')],
    ) if $ip_version == 6;
} else {
    @networks = (
        ['1.0.0.0/24', { %{ country('AU') }, %{ as(13335, 'Cloudflare, Inc.') } }],
        ['1.0.1.0/24', country('CN')],  # a country, no AS
        ['1.0.2.0/23', as(38803, 'Wirefreebroadband')],  # an AS, no country
        ['8.8.8.0/24', { %{ country('US') }, %{ as(15169, 'Google LLC') } }],
    );
    push @networks, (['2001:4860::/32', { %{ country('US') }, %{ as(15169, 'Google LLC') } }]) if $ip_version == 6;
}
$tree->insert_network($_->[0], $_->[1]) for @networks;
print "$_->[0]\n" for @networks;
open(my $fh, '>:raw', $output) or die "cannot write $output: $!";
$tree->write_tree($fh);
close($fh) or die "cannot write $output: $!";
