#!/bin/sh
# Writes the seed corpus of every fuzz target into <out>/<target>/: a few real terminal
# sequences, the program's own screen sources and scores, and the images and modules the
# build packs and composes from them.
#   tests/fuzz/make_seeds.sh <build dir with tools/pack_image and tools/compose_song> <out>
set -eu
build=$1
out=$2
src=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out/input_decoder" "$out/unpack_screen" "$out/pack_image" "$out/compose_song" \
    "$out/hsc_module"

# input_decoder: an option byte, then the bytes.
n=0
seed() {
    n=$((n + 1))
    printf "$1" >"$out/input_decoder/seed$n"
}
seed '\000abc\r\033[A\033[1;5D\033OP\033[15;2~'
seed '\002\033\033[B\033x\033O5M\033[57414;5u\303\274\342\231\245'
seed '\004\033[12;40R\033[?62;22c\033]4;1;rgb:aaaa/0000/0000\007\033P>|xterm(379)\033\\'
seed '\001\033[?1u\033[?2026;2$y\033[200~line one\r\nline two \342\226\221\033[201~\010\177'
seed '\000\033[<0;10;5M\033[M !!\033[[A\033[99x\033[1;5\033'
# Over-long sequences: a CSI and an OSC.
n=$((n + 1))
{ printf '\011\r\033[2'; head -c 300 /dev/zero | tr '\0' 7; printf 'c\377\033]4;'
  head -c 1000 /dev/zero | tr '\0' x; printf '\033\\a'; } >"$out/input_decoder/seed$n"

# unpack_screen: destination (4 bytes, little-endian), length (2), screen size (2), image.
"$build/tools/pack_image" --cpp "$tmp/images.cpp" --bin-dir "$tmp" \
    Title="$src/assets/images/title.screen" Info="$src/assets/images/info.screen"
for image in Title Info; do
    { printf '\000\000\000\000\377\377\000\200'; cat "$tmp/$image.bin"; } \
        >"$out/unpack_screen/$image"
done
printf '\320\007\000\000\020\000\320\007\017\020\031\031\001\334\334\030\032\005x\033a' \
    >"$out/unpack_screen/codes"

cp "$src"/assets/images/title.screen "$src"/assets/images/general_form.screen \
    "$out/pack_image/"

cp "$src"/assets/songs/song1.score "$src"/assets/songs/song3.score "$out/compose_song/"

"$build/tools/compose_song" --cpp "$tmp/songs.cpp" --hsc-dir "$tmp" "$src"/assets/songs/song*.score
cp "$tmp/song1.hsc" "$tmp/song4.hsc" "$out/hsc_module/"

# drop_file: a byte choosing the name (0 DOOR32.SYS, 1 DOOR.SYS, 2 DORINFO1.DEF), the file.
mkdir -p "$out/drop_file" "$out/telnet"
printf '\0002\r\n5\r\n38400\r\nBoard 1.0\r\n42\r\nJan Hazard\r\nHazard\r\n50\r\n87\r\n1\r\n3\r\n' \
    >"$out/drop_file/door32"
{
    printf '\001COM0:\r\n38400\r\n8\r\n3\r\n'
    i=5
    while [ $i -le 52 ]; do printf '%s\r\n' "$i"; i=$((i + 1)); done
} >"$out/drop_file/doorsys"
printf '\002BOARD\nANNA\nSYSOP\nCOM0\n0 BAUD,N,8,1\n0\nJAN\nHAZARD\nHAMBURG\n1\n50\n87\n-1\n' \
    >"$out/drop_file/dorinfo"

# telnet: what callers send: negotiation answers, NAWS, keys with CR NUL, IAC IAC.
printf '\377\375\001\377\375\003\377\373\003\377\373\000\377\375\000\377\373\037' \
    >"$out/telnet/answers"
printf '\377\372\037\000\120\000\031\377\360abc\r\000\033[A\377\377\r\n' >"$out/telnet/keys"
printf '\377\373\030\377\372\030\000xterm\377\360\377\364\377\366' >"$out/telnet/other"

# vga_input: what a page sends: a key (mods, code length, code, key), typed text, a paste.
mkdir -p "$out/vga_input"
printf '\021\001\004KeyAA' >"$out/vga_input/key"
printf '\021\020\007Numpad88' >"$out/vga_input/keypad"
printf '\022\303\251\342\202\254' >"$out/vga_input/text"
printf '\023one\r\ntwo\n\001\342\200\246' >"$out/vga_input/paste"

# proxy_protocol: headers as HAProxy's send-proxy and send-proxy-v2 write them.
mkdir -p "$out/proxy_protocol"
printf 'PROXY TCP4 203.0.113.7 192.0.2.1 4711 23\r\n\377\373\001' >"$out/proxy_protocol/v1"
printf 'PROXY TCP6 2001:db8::1 2001:db8::2 4711 23\r\n' >"$out/proxy_protocol/v1-6"
printf 'PROXY UNKNOWN\r\n' >"$out/proxy_protocol/v1-unknown"
printf '\r\n\r\n\000\r\nQUIT\n\041\021\000\014\313\000\161\007\300\000\002\001\022\147\000\027' \
    >"$out/proxy_protocol/v2"
printf '\r\n\r\n\000\r\nQUIT\n\040\000\000\000' >"$out/proxy_protocol/v2-local"
