; A one-run installer whose version information names its key, value and
; marker, as make-medium.sh reads them, for the media that the tests make:
;
;   makensis [-DPER_USER] [-DREG_KEY=...] [-DREG_VALUE=...] [-DMARKER=...]
;            -DOUTFILE=setup.exe versioned.nsi
;
; Every run, with /h or without, installs quietly: it writes the marker as
; REG_SZ in the 32-bit view (HKLM, or HKCU with PER_USER) and asks for no
; second run.
Unicode true

!ifndef REG_KEY
  !define REG_KEY "Software\Quorvin Medium Test"
!endif
!ifndef REG_VALUE
  !define REG_VALUE "Version"
!endif
!ifndef MARKER
  !define MARKER "2.1.0"
!endif
!ifdef PER_USER
  !define ROOT HKCU
  RequestExecutionLevel user
!else
  !define ROOT HKLM
  RequestExecutionLevel admin
!endif

Name "Quorvin Medium Test"
OutFile "${OUTFILE}"
SilentInstall silent

VIProductVersion "1.0.0.0"
VIAddVersionKey "ProductName" "Quorvin Medium Test"
VIAddVersionKey "FileVersion" "1.0.0"
VIAddVersionKey "FileDescription" "Quorvin Medium Test setup"
VIAddVersionKey "LegalCopyright" "Quorvin Example"
VIAddVersionKey "QuorvinRegKey" "${REG_KEY}"
VIAddVersionKey "QuorvinRegValue" "${REG_VALUE}"
VIAddVersionKey "QuorvinMarker" "${MARKER}"

!include LogicLib.nsh

Section
  ClearErrors
  WriteRegStr ${ROOT} "${REG_KEY}" "${REG_VALUE}" "${MARKER}"
  ${If} ${Errors}
    SetErrorLevel 2
    Abort
  ${EndIf}
  DeleteRegValue ${ROOT} "${REG_KEY}" "Restart"
SectionEnd
