#!/bin/sh
# The plug-in exports get_providers and nothing else of its own, and leaves
# JsonCpp and the framework to whoever loads it.
so=$1
fail=0
exported=$(nm -D --defined-only "$so" | awk '{print $3}' | grep -v -e '^_init$' -e '^_fini$' -e '^__bss_start$' -e '^_edata$' -e '^_end$')
if [ "$exported" != "get_providers" ]; then
  echo "exported symbols are not just get_providers:"; echo "$exported"; fail=1
fi
needed=$(readelf -d "$so" | grep NEEDED)
if echo "$needed" | grep -q -i -e jsoncpp -e sitehost; then
  echo "NEEDED names JsonCpp or sitehost:"; echo "$needed"; fail=1
fi
[ $fail -eq 0 ] && echo "ravo36k_419.so: exports get_providers only; NEEDED free of jsoncpp and sitehost"
exit $fail
