/* Section layout of quorvin.exe and the programs built like it.

   The linker's default layout gives constants their own section; here they
   follow the code in .text, which saves a section header and a 512-byte file
   block. The import tables keep their own .idata section, where the loader
   expects to write the addresses it binds. Nothing here needs constructors,
   exception tables or debug information, so none are kept. */
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text) *(SORT(.text$*)) *(.text.*)
    *(.rdata) *(SORT(.rdata$*))
  }
  /* Writable data; the launcher has only zero-filled data, which takes no
     room in the file. */
  .data BLOCK(__section_alignment__) :
  {
    *(.data) *(SORT(.data$*))
    *(.bss) *(SORT(.bss$*)) *(COMMON)
  }
  /* Import descriptors, lookup tables, address tables, names: each import
     library's pieces sorted so that its head comes before its entries and
     its tail after them, and the descriptor list closed by an empty one. */
  .idata BLOCK(__section_alignment__) :
  {
    SORT(*)(.idata$2)
    SORT(*)(.idata$3)
    LONG(0) LONG(0) LONG(0) LONG(0) LONG(0)
    SORT(*)(.idata$4)
    /* The address table's bounds fill its data directory entry, which tools
       and the loader's own protection of the table read. */
    __IAT_start__ = .;
    SORT(*)(.idata$5)
    __IAT_end__ = .;
    SORT(*)(.idata$6)
    SORT(*)(.idata$7)
  }
  .rsrc BLOCK(__section_alignment__) : { *(.rsrc) *(SORT(.rsrc$*)) }
  .reloc BLOCK(__section_alignment__) : { *(.reloc) }
  /DISCARD/ : { *(.comment) *(.debug*) *(.eh_frame*) *(.ctors*) *(.dtors*) }
}
