; An installer for the Quorvin launcher to stand in front of, built with NSIS
; on Quorvin.nsh, the include that does what the launcher asks of it:
;
;   makensis setup.nsi                 per machine (HKLM, asks for admin rights)
;   makensis -DPER_USER setup.nsi      per user (HKCU, no admin rights)
;
; Put the result, setup.exe, beside quorvin.exe and quorvin.ini; the launcher
; starts that name and no other (makensis warns about the name: warning 9000).
; Every !define below can be overridden on the command line, e.g.
; makensis -DMARKER=2.2.0 -DOUTFILE=setup-2.2.0.exe setup.nsi
; or, for a product "Example Writer" 3.4.0 whose medium has the marker
; 2026.03.14:
; makensis -DPRODUCT_NAME="Example Writer" -DPRODUCT_VERSION=3.4.0
;          -DREG_KEY="Software\Example Writer" -DMARKER=2026.03.14 setup.nsi
;
; makensis finds Quorvin.nsh beside this script, or in ..\..\tools\nsis, where
; the package keeps it with the QuorvinRules.nsh that it includes (in a source
; tree, the build lays them out in build/package/tools/nsis); from elsewhere,
; name their folder:
; makensis -X"!addincludedir C:\quorvin\tools\nsis" setup.nsi
;
; How it works with the launcher. quorvin.exe starts it as "setup.exe /h" when
; the marker under REG_KEY differs from the medium's; that run installs quietly
; and, because this product finishes its work in a second run, asks for one
; (Restart=1). The launcher then starts it once more with no parameters: it
; sees its own Restart=1, finishes, writes the marker and deletes Restart.
; From then on the launcher, started with the same marker, ends at once.
; Started by hand, it installs everything at once, with its wizard.
;
; An older medium (its marker below the one installed) changes nothing: the
; installer compares the markers as numbers between dots, as dates such as
; 2026.03.14 or versions such as 2.1.0 are, and ends at once. The launcher
; cannot know that: it starts such a medium's installer, with its elevation
; prompt, at every start.

Unicode true

; ---------------------------------------------------------------------------
; The settings an author changes. REG_KEY and REG_VALUE must be the RegKey and
; RegValue of the quorvin.ini beside the launcher; MARKER is the launcher's
; command line without its "/" (autorun.inf: open=quorvin.exe /2.1.0). The
; launcher only ever matches markers that begin with "2": number the marker,
; not necessarily the product, that way (a date such as 2026.12.21 will do).
; PRODUCT_VERSION is what the list of installed programs shows; it is the
; marker unless you give your product's own. A vendor's products go below the
; vendor's key, REG_KEY "Software\Example Corp\Example Writer" (and RegKey
; the same); the uninstaller removes the vendor's key once no product is left
; below it.
!ifndef PRODUCT_NAME
  !define PRODUCT_NAME "Quorvin Example"
!endif
!ifndef REG_KEY
  !define REG_KEY "Software\Quorvin Example"
!endif
!ifndef REG_VALUE
  !define REG_VALUE "Version"
!endif
!ifndef MARKER
  !define MARKER "2.1.0"
!endif
!ifndef PRODUCT_VERSION
  !define PRODUCT_VERSION "${MARKER}"
!endif
!ifndef OUTFILE
  !define OUTFILE "setup.exe"
!endif
; LOG_FILE (undefined by default): a full path; when defined, every run appends
; one line saying what it did, which shows which runs happened while you try a
; medium; an installer that ships has no need for it.

; What the include needs. It stops the build with the rule when the key or the
; marker is one that the launcher would never read or match (the backticks
; quote them, so that a blank or a quote in one meets that rule).
!define QUORVIN_KEY `${REG_KEY}`
!define QUORVIN_VALUE `${REG_VALUE}`
!define QUORVIN_MARKER `${MARKER}`
!ifdef PER_USER
  !define QUORVIN_PER_USER
!endif
!addincludedir "..\..\tools\nsis"
!include "Quorvin.nsh"
!include LogicLib.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT_NAME}"

; ---------------------------------------------------------------------------
; Per machine or per user: ${QUORVIN_ROOT} is HKLM or HKCU. The launcher looks
; under HKLM first and under HKCU only when the HKLM key cannot be opened, so a
; product is installed one way or the other, never both.
!ifdef QUORVIN_PER_USER
  RequestExecutionLevel user
  ; Programs of one user, which the user can write without elevation.
  InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
!else
  ; Writing HKLM and Program Files needs it; on Windows with UAC the launcher's
  ; start of setup.exe then shows the elevation prompt, once per run. The
  ; launcher itself, not elevated, opens the HKLM key for reading and sees the
  ; marker all the same (the guide's "Per machine or per user").
  RequestExecutionLevel admin
  ; The 32-bit Program Files ("Program Files (x86)" on 64-bit Windows).
  InstallDir "$PROGRAMFILES\${PRODUCT_NAME}"
!endif
; A folder chosen in an earlier run wins over the default above; the second
; run finds the first run's folder this way.
InstallDirRegKey ${QUORVIN_ROOT} "${REG_KEY}" "InstallLocation"

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
ShowInstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

!macro Log text
  !ifdef LOG_FILE
    Push $9
    FileOpen $9 "${LOG_FILE}" a
    FileSeek $9 0 END
    FileWrite $9 "${text}$\r$\n"
    FileClose $9
    Pop $9
  !endif
!macroend

Function .onInit
  ; $QuorvinRun: "hidden" (the launcher's "/h"), "second" (the run that the
  ; hidden run asked for) or "whole" (started by hand: everything at once,
  ; with the wizard). A newer marker installed ends the run here.
  !insertmacro QuorvinInit
FunctionEnd

Function .onInstFailed
  !insertmacro Log "failed ${MARKER}"
FunctionEnd

Section "Install"
  ${If} $QuorvinRun != "second"
    ; First part: the files, the uninstaller and its entry. This installer's
    ; own registry calls see the 32-bit view, as the include's do; do NOT add
    ; "SetRegView 64" for the installation key (the guide's "The 64-bit
    ; pitfall").
    SetOutPath "$INSTDIR"
    File "payload\readme.txt"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    WriteRegStr ${QUORVIN_ROOT} "${REG_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr ${QUORVIN_ROOT} "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
    WriteRegStr ${QUORVIN_ROOT} "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
    WriteRegStr ${QUORVIN_ROOT} "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr ${QUORVIN_ROOT} "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  ${EndIf}

  ${If} $QuorvinRun == "hidden"
    ; This product finishes in a second run: until then, no marker.
    !insertmacro QuorvinRequestRestart
  ${Else}
    ; Second part: what this product can only do once the first part is in
    ; place (here: a file that names the installed version).
    SetOutPath "$INSTDIR"
    FileOpen $0 "$INSTDIR\version.txt" w
    FileWrite $0 "${MARKER}$\r$\n"
    FileClose $0
  ${EndIf}

  ; Last, so that the marker stands for a complete installation: the marker,
  ; or after the hidden run's request, Restart. A key that cannot be written
  ; fails the run here (status 2).
  !insertmacro QuorvinDone
  !insertmacro Log "$QuorvinRun ${MARKER}"
SectionEnd

; Runs silently with "uninstall.exe /S".
Section "Uninstall"
  Delete "$INSTDIR\readme.txt"
  Delete "$INSTDIR\version.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey ${QUORVIN_ROOT} "${UNINSTALL_KEY}"
  ; This installer's own value first: the include removes the key only once
  ; it is empty, and then the vendor's key when no other product is left.
  DeleteRegValue ${QUORVIN_ROOT} "${REG_KEY}" "InstallLocation"
  !insertmacro QuorvinRemove
  !insertmacro Log "uninstall"
SectionEnd
