; setup.exe for an MSI package: what the Quorvin launcher starts, in front of
; product.msi, which lies beside it on the medium. Built with NSIS:
;
;   makensis setup.nsi
;
; It reads the package's settings from product.wxi, so that both name the same
; key, value and marker, and records them in its version information
; (QuorvinRegKey, QuorvinRegValue, QuorvinMarker), where make-medium.sh reads
; them:
;
;   make-medium.sh setup.exe --cd DIR --add product.msi
;
; How it works with the launcher. quorvin.exe starts it as "setup.exe /h" when
; the marker under the key differs from the medium's: it installs the package
; with no questions, "msiexec /i product.msi /qn", with a log in %TEMP%. The
; package writes the marker itself, and asks for no second run: an MSI
; installs in one. Started in any other way (by hand), it shows the package's
; own install. Its exit status is msiexec's, but for 3010 ("the install
; succeeded; restart Windows to complete it"), which counts as success: 0. The
; launcher does not look at it; whoever runs setup.exe by hand may.
;
; In the hidden run, /norestart keeps Windows Installer from restarting the
; machine by itself, unasked, where a file in use needs a restart; the
; package's files are then complete after the next restart, and its marker is
; written already.

Unicode true

; The package's settings, from product.wxi.
!searchparse /file product.wxi '<?define ProductName = "' PRODUCT_NAME '"?>'
!searchparse /file product.wxi '<?define ProductVersion = "' PRODUCT_VERSION '"?>'
!searchparse /file product.wxi '<?define RegKey = "' REG_KEY '"?>'
!searchparse /file product.wxi '<?define RegValue = "' REG_VALUE '"?>'
!searchparse /file product.wxi '<?define Marker = "' MARKER '"?>'

!ifndef OUTFILE
  !define OUTFILE "setup.exe"
!endif
!define PACKAGE "product.msi"
; Windows Installer's "the install succeeded, a restart completes it".
!define SUCCESS_REBOOT_REQUIRED 3010

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
; A per-machine package: Windows Installer cannot ask for the administrator's
; rights in a run without its user interface, so setup.exe asks for them.
RequestExecutionLevel admin
; Its own window would only stand in front of msiexec's.
SilentInstall silent

; What make-medium.sh and the user's Properties dialog read.
VIProductVersion "${PRODUCT_VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey "ProductVersion" "${PRODUCT_VERSION}"
VIAddVersionKey "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT_NAME} setup"
VIAddVersionKey "LegalCopyright" "Quorvin Example"
VIAddVersionKey "QuorvinRegKey" "${REG_KEY}"
VIAddVersionKey "QuorvinRegValue" "${REG_VALUE}"
VIAddVersionKey "QuorvinMarker" "${MARKER}"

!include LogicLib.nsh
!include FileFunc.nsh

Section
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/h" $1
  ${IfNot} ${Errors}
  ${AndIf} $1 == ""
    StrCpy $2 '/qn /norestart /l*v "$TEMP\${PRODUCT_NAME} setup.log"'
  ${Else}
    StrCpy $2 ""
  ${EndIf}

  ClearErrors
  ExecWait '"$SYSDIR\msiexec.exe" /i "$EXEDIR\${PACKAGE}" $2' $3
  ${If} ${Errors}
    ; msiexec could not even be started.
    SetErrorLevel 2
  ${ElseIf} $3 = ${SUCCESS_REBOOT_REQUIRED}
    SetErrorLevel 0
  ${Else}
    SetErrorLevel $3
  ${EndIf}
SectionEnd
