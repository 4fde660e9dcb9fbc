#!/usr/bin/perl
# Reads a dBASE table with the XBase module and prints it as JSON:
# {"fields": [name, ...], "rows": [[deleted, value, ...], ...]}.
use strict;
use warnings;
use JSON::PP;
use XBase;

my $table = XBase->new($ARGV[0]) or die XBase->errstr;
my @rows;
for my $index (0 .. $table->last_record) {
    my @record = $table->get_record($index);
    die $table->errstr unless @record;
    push @rows, \@record;
}
print JSON::PP->new->canonical->encode({ fields => [ $table->field_names ], rows => \@rows });
$table->close;
