; A Windows program that only waits, built by makensis like the installers of
; the suite: while it runs, Wine's desktop process stays up between the steps
; instead of ending after each one and being started again.
Unicode true
Name "desktop keeper"
OutFile "${OUTFILE}"
RequestExecutionLevel user
SilentInstall silent

Section
  wait:
    Sleep 60000
    Goto wait
SectionEnd
