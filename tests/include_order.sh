#!/usr/bin/env bash
# include_order.sh SOURCE_DIR: the product's folders stand in layers, and a file includes only
# from its own folder and the folders below it:
#   package      the frame: registration, calling convention, handles, memory, diagnostics
#   varpool      package
#   interpreter  package, varpool
#   handlers     package, varpool, interpreter
#   parser       package, varpool, interpreter, handlers
# Prints every #include against that order and fails on any.
set -euo pipefail
source_dir=$1
declare -A below=(
    [package]=""
    [varpool]="package"
    [interpreter]="package varpool"
    [handlers]="package varpool interpreter"
    [parser]="package varpool interpreter handlers"
)
status=0
for folder in "${!below[@]}"; do
    for f in "$source_dir/$folder"/*.cpp "$source_dir/$folder"/*.h; do
        [ -e "$f" ] || continue
        while IFS= read -r line; do
            [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]*)\" ]] || continue
            path=${BASH_REMATCH[1]}
            # A file of the same folder, or of another one through "../".
            [[ $path == ../* ]] || { [[ $path != */* ]] && continue; }
            other=${path#../}
            other=${other%%/*}
            if [[ $path != ../* || " ${below[$folder]} " != *" $other "* ]]; then
                echo "$folder/${f##*/}: $line (a $folder file may include only: ${below[$folder]:-nothing of another folder})"
                status=1
            fi
        done <"$f"
    done
done
exit $status
