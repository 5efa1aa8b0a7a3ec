#!/usr/bin/env python3
"""Writes the x86-64 assembly of a shared library's lazy stubs.

For every function the library exports, the stub defines a function of the same name that
jumps through a slot. Each slot starts at an entry that saves the argument registers, asks
webshell_lazy_bind (lazy_bind.cpp) to load the library and look the function up, and goes on
into it with the caller's arguments and stack untouched; the slot then holds the real address,
so later calls cost one indirect jump.

usage: generate_stubs.py LIBRARY OUTPUT
"""

import re
import subprocess
import sys


def soname_of(library):
    dynamic = subprocess.run(["readelf", "-d", "-W", library], check=True, capture_output=True,
                             text=True).stdout
    match = re.search(r"\(SONAME\)\s+Library soname: \[([^\]]+)\]", dynamic)
    if not match:
        sys.exit(f"{library} names no SONAME")
    return match.group(1)


def functions_of(library):
    table = subprocess.run(["nm", "-D", "--defined-only", "--format=posix", library], check=True,
                           capture_output=True, text=True).stdout
    names = set()
    for line in table.splitlines():
        fields = line.split()
        if len(fields) < 2 or fields[1] not in ("T", "i", "W"):
            continue
        name = fields[0].split("@")[0]
        # Names of the run time (_init, _fini) and of other languages' mangling stay out.
        if re.fullmatch(r"[A-Za-z][A-Za-z0-9_]*", name):
            names.add(name)
    return sorted(names)


def assembly(soname, names):
    tag = re.sub(r"[^A-Za-z0-9]", "_", soname)
    out = [f"# Lazy stubs of {soname}, written by generate_stubs.py.",
           "  .section .note.GNU-stack,\"\",@progbits",
           "  .text"]
    for index, name in enumerate(names):
        out += [f"  .globl {name}", f"  .type {name}, @function", f"{name}:",
                f"  jmp *.Lslots_{tag}+{8 * index}(%rip)", f"  .size {name}, .-{name}",
                f".Lfirst_{index}:", f"  pushq ${index}", f"  jmp .Lbind_{tag}"]
    # Entered with the symbol's index pushed above the caller's return address, so the stack
    # is 16-byte aligned here; 8 registers and 8 vector registers keep it aligned for the call.
    saved = ["rdi", "rsi", "rdx", "rcx", "r8", "r9", "rax", "r10"]
    out += [f".Lbind_{tag}:"]
    out += [f"  pushq %{reg}" for reg in saved]
    out += ["  subq $128, %rsp"]
    out += [f"  movdqu %xmm{i}, {16 * i}(%rsp)" for i in range(8)]
    out += [f"  leaq .Llibrary_{tag}(%rip), %rdi", "  movq 192(%rsp), %rsi",
            "  call webshell_lazy_bind@PLT", "  movq %rax, %r11"]
    out += [f"  movdqu {16 * i}(%rsp), %xmm{i}" for i in range(8)]
    out += ["  addq $128, %rsp"]
    out += [f"  popq %{reg}" for reg in reversed(saved)]
    out += ["  addq $8, %rsp", "  jmp *%r11"]

    out += ["  .section .rodata.str1.1,\"aMS\",@progbits,1", f".Lsoname_{tag}:",
            f"  .string \"{soname}\""]
    out += [f".Lname_{tag}_{index}:\n  .string \"{name}\"" for index, name in enumerate(names)]
    out += ["  .section .data.rel.ro,\"aw\"", "  .balign 8", f".Lnames_{tag}:"]
    out += [f"  .quad .Lname_{tag}_{index}" for index in range(len(names))]
    out += ["  .data", "  .balign 8", f".Lslots_{tag}:"]
    out += [f"  .quad .Lfirst_{index}" for index in range(len(names))]
    # The record that lazy_bind.h describes: soname, names, slots, count, handle.
    out += [f".Llibrary_{tag}:", f"  .quad .Lsoname_{tag}", f"  .quad .Lnames_{tag}",
            f"  .quad .Lslots_{tag}", f"  .quad {len(names)}", "  .quad 0"]
    return "\n".join(out) + "\n"


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    library, output = sys.argv[1:]
    names = functions_of(library)
    if not names:
        sys.exit(f"{library} exports no functions")
    text = assembly(soname_of(library), names)
    with open(output, "w", encoding="utf-8") as stream:
        stream.write(text)


if __name__ == "__main__":
    main()
