#!/usr/bin/env bash
# Runs the release library (build/, or the folder given as $1) under valgrind
# memcheck, loaded by the host program as a till loads it, against the
# simulated Integrador: a reply, a busy reply, a 1 MB sale, repeated calls,
# with output folders holding entries that are no reply documents. Any
# memory error or definitely lost block fails the run.
#
# valgrind's 32-bit x86 tool is itself an i386 program: where the kernel
# cannot run those, it cannot start, and the run is skipped with one line.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
emulator=$(sed -n 's/^VELMO_EMULATOR:STRING=//p' "$build/CMakeCache.txt")
if [ -n "$emulator" ]; then
  echo "memcheck: skipped, this kernel runs no i386 programs (they run under $emulator) and valgrind's x86 tool is one"
  exit 0
fi
command -v valgrind >/dev/null || { echo "memcheck: valgrind is missing (scripts/bootstrap.sh installs it)" >&2; exit 1; }

build=$(cd "$build" && pwd)
lib=$build/libvelmo_integrador.so
work=$(mktemp -d /tmp/velmo-memcheck-XXXXXX)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Entries that a reply search must pass over in every pass: bytes that are
# no document, a FIFO, a dangling link, a folder, a link to an endless file.
hostile() {
  local out=$1
  { printf '<?xml version="1.0"?>\n<Integrador><Identificador><Valor>\377\376\000\001'
    head -c 4096 /dev/urandom; } > "$out/a.xml"
  mkfifo "$out/x.xml"
  ln -s /nonexistent/velmo-memcheck "$out/y.xml"
  mkdir "$out/z.xml"
  ln -s /dev/zero "$out/w.xml"
}

# A till folder: the host program (a hard link, or a copy made and closed
# before anything runs it) beside its mfe.ini.
till() {
  local dir=$1 in=$2 out=$3 extra=$4
  mkdir -p "$dir" "$in" "$out"
  ln "$build/tools/velmo_host" "$dir/velmo_host" 2>/dev/null || cp "$build/tools/velmo_host" "$dir/velmo_host"
  printf '[DEFAULT]\nINPUT_DIR=%s\nOUTPUT_DIR=%s\n%s' "$in" "$out" "$extra" > "$dir/mfe.ini"
  hostile "$out"
}

# Answered by the simulator, with the debug log on so that its lines are
# made too; and one that nothing answers, with a one-second limit.
till "$work/till" "$work/input" "$work/output" $'DEBUG=true\n[TIMEOUT]\nT_CONSULTAR_SAT=00:30\nT_ENVIAR_DADOS_VENDA=01:00\n'
till "$work/busy-till" "$work/busy-input" "$work/busy-output" $'[TIMEOUT]\nT_CONSULTAR_SAT=00:01\n'

# A sale of 1 MB, with a "]]>" that the request must split.
item=$'<det nItem="1"><prod><cProd>0001</cProd><xProd>Produto de teste ]]> & <a></xProd><vProd>1.00</vProd></prod></det>\n'
while [ "${#item}" -lt 1048576 ]; do item=$item$item; done
printf '<CFe><infCFe versaoDadosEnt="0.08">%s</infCFe></CFe>' "${item:0:1048576}" > "$work/sale.xml"

"$build/tools/integrador_sim" --input "$work/input" --output "$work/output" --seconds 900 &
sim_pid=$!

vg=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite
    --show-leak-kinds=definite --num-callers=40)
failed=0
# check NAME EXPECTED TILL HOST-ARGUMENTS...
check() {
  local name=$1 expected=$2 dir=$3 out status=0
  shift 3
  out=$(timeout -k 10 600 "${vg[@]}" --log-file="$work/$name.memcheck" \
          "$dir/velmo_host" --lib "$lib" "$@" 2>"$work/$name.err") || status=$?
  if [ "$status" -eq 0 ] && [ "$out" = "$expected" ]; then
    echo "memcheck: $name: no memory error, no definite leak"
    return
  fi
  failed=1
  {
    echo "memcheck: $name FAILED (exit $status)"
    echo "expected: ${expected:0:300}"
    echo "got:      ${out:0:300}"
    cat "$work/$name.err" "$work/$name.memcheck"
  } >&2
}

reply() { echo "$1|$2|Resposta do Integrador simulado"; }
check reply "$(reply 123 ConsultarMFe)" "$work/till" ConsultarSAT i:123
check busy "000126|08098|SAT em processamento. Tente novamente.||" "$work/busy-till" ConsultarSAT i:126
check sale-1MB "$(reply 124 EnviarDadosVenda)" "$work/till" EnviarDadosVenda i:124 s:12345678 "f:$work/sale.xml"
check repeated "$(for _ in $(seq 25); do reply 125 ConsultarMFe; done)" "$work/till" \
  --repeat 25 --misalign 4 ConsultarSAT i:125
exit "$failed"
