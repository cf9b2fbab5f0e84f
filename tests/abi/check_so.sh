#!/bin/sh
# The plug-in exports get_providers and nothing else of its own, and leaves
# JsonCpp and the framework to whoever loads it; the framework library
# (the second argument) carries no history store (SQLite, zlib).
so=$1
sitehost=$2
fail=0
exported=$(nm -D --defined-only "$so" | awk '{print $3}' | grep -v -e '^_init$' -e '^_fini$' -e '^__bss_start$' -e '^_edata$' -e '^_end$')
if [ "$exported" != "get_providers" ]; then
  echo "exported symbols are not just get_providers:"; echo "$exported"; fail=1
fi
needed=$(readelf -d "$so" | grep NEEDED)
if echo "$needed" | grep -q -i -e jsoncpp -e sitehost; then
  echo "NEEDED names JsonCpp or sitehost:"; echo "$needed"; fail=1
fi
host_needed=$(readelf -d "$sitehost" | grep NEEDED)
if echo "$host_needed" | grep -q -i -e sqlite -e libz; then
  echo "libsitehost.so NEEDED names SQLite or zlib:"; echo "$host_needed"; fail=1
fi
[ $fail -eq 0 ] && echo "ravo36k_419.so: exports get_providers only; NEEDED free of jsoncpp and sitehost; libsitehost.so: NEEDED free of SQLite and zlib"
exit $fail
