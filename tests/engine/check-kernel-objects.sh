#!/bin/sh
# Checks the object files compiled for a wider instruction set (named *KERNEL_FILE*, among the
# object files given) for the two ways such a file can break the engine without any test of
# its results noticing on this machine:
# - a fused multiply-add: GCC's vectoriser emits them under FMA or AVX-512 even with
#   -ffp-contract=off, and they change results;
# - a weak symbol outside the file's own namespace (PRIVATE_NAME): the linker keeps one copy
#   of such a function for the whole module, possibly this one, which would then run wide
#   instructions on any processor.
# Usage: check-kernel-objects.sh KERNEL_FILE PRIVATE_NAME OBJECT...
set -eu
kernel_file=$1
private_name=$2
shift 2
checked=0
status=0

for object in "$@"; do
    case "$object" in
        *"$kernel_file"*) ;;
        *) continue ;;
    esac
    checked=$((checked + 1))

    fused=$(objdump -d --no-show-raw-insn "$object" | grep -E '\svf(n)?m(add|sub)' || true)
    if [ -n "$fused" ]; then
        echo "$object: fused multiply-add instructions:"
        echo "$fused" | head -n 5
        status=1
    fi

    shared=$(nm -C --defined-only "$object" | awk '$2 ~ /^[WVu]$/' | grep -v -e "$private_name" -e 'DW.ref.__gxx_personality_v0' || true)
    if [ -n "$shared" ]; then
        echo "$object: weak symbols the linker could share with other files:"
        echo "$shared" | head -n 10
        status=1
    fi
done

if [ "$checked" -eq 0 ]; then
    echo "no object file named *$kernel_file* among the arguments"
    exit 1
fi

exit $status
