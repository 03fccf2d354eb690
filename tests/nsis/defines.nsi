; The script of defines_test.sh's table: Quorvin.nsh with the defines that the
; command line gives, its macros where they go or, with an option, where they
; do not. Options: ANSI (Unicode false), OWN_VERSION (version information of
; the script's own), INIT_IN_SECTION, DONE_IN_UNINSTALLER, REMOVE_IN_INSTALLER,
; NO_INIT and NO_DONE (the macro left out).
!ifdef ANSI
  Unicode false
!else
  Unicode true
!endif
!ifdef OWN_VERSION
  VIProductVersion 3.4.0.0
  VIAddVersionKey FileVersion 3.4.0.0
  VIAddVersionKey FileDescription "Defines"
  VIAddVersionKey LegalCopyright "None"
!endif
!include "Quorvin.nsh"

Name "Defines"
OutFile "${OUTFILE}"
RequestExecutionLevel user

Function .onInit
  !ifndef INIT_IN_SECTION
    !ifndef NO_INIT
      !insertmacro QuorvinInit
    !endif
  !endif
FunctionEnd

Section "Install"
  !ifdef INIT_IN_SECTION
    !insertmacro QuorvinInit
  !endif
  !insertmacro QuorvinRequestRestart
  !ifndef NO_DONE
    !insertmacro QuorvinDone
  !endif
  !ifdef REMOVE_IN_INSTALLER
    !insertmacro QuorvinRemove
  !endif
  WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

Section "Uninstall"
  !ifdef DONE_IN_UNINSTALLER
    !insertmacro QuorvinDone
  !endif
  !insertmacro QuorvinRemove
SectionEnd
