#!/usr/bin/perl
# Writes one dBASE III table with the XBase module from a JSON description:
# {"file": ..., "fields": [[name, letter, width], ...], "rows": [[...], ...],
#  "deleted": [row index, ...]}.
use strict;
use warnings;
use JSON::PP;
use XBase;

local $/;
open(my $in, '<', $ARGV[0]) or die "cannot read $ARGV[0]: $!";
my $description = decode_json(<$in>);
my @fields = @{ $description->{fields} };
my $table = XBase->create(
    name           => $description->{file},
    field_names    => [ map { $_->[0] } @fields ],
    field_types    => [ map { $_->[1] } @fields ],
    field_lengths  => [ map { $_->[2] } @fields ],
    field_decimals => [ map { 0 } @fields ],
) or die XBase->errstr;
my $index = 0;
for my $row (@{ $description->{rows} }) {
    $table->set_record($index, @$row) or die $table->errstr;
    $index++;
}
for my $deleted (@{ $description->{deleted} }) {
    $table->delete_record($deleted) or die $table->errstr;
}
$table->close or die $table->errstr;
