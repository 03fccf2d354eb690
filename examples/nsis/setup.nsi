; An installer for the Quorvin launcher to stand in front of, built with NSIS:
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
; How it works with the launcher. quorvin.exe starts it as "setup.exe /h" when
; the marker under REG_KEY differs from the medium's; that run installs quietly
; and, because this product finishes its work in a second run, sets Restart=1.
; The launcher then starts it once more with no parameters: it sees its own
; Restart=1, finishes, writes the marker and deletes Restart. From then on the
; launcher, started with the same marker, ends at once.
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

; The name of the restart request is fixed by the launcher.
!define RESTART_VALUE "Restart"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT_NAME}"

; ---------------------------------------------------------------------------
; Per machine or per user. The launcher looks under HKLM first and under HKCU
; only when the HKLM key cannot be opened, so a product is installed one way
; or the other, never both.
;
; This is a 32-bit installer: its registry calls see the 32-bit view, which is
; the one the 32-bit launcher reads (on 64-bit Windows, HKLM\Software\WOW6432Node).
; Do NOT add "SetRegView 64": the marker would land where the launcher never
; looks, and the installer would run on every start.
!ifdef PER_USER
  !define ROOT HKCU
  RequestExecutionLevel user
  ; Programs of one user, which the user can write without elevation.
  InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
!else
  !define ROOT HKLM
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
InstallDirRegKey ${ROOT} "${REG_KEY}" "InstallLocation"

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
ShowInstDetails show

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; What this run is: "hidden" (the launcher's "/h"), "finish" (the second run
; that the hidden run asked for) or "whole" (started by hand: everything at
; once, with the wizard).
Var Mode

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
  StrCpy $Mode "whole"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/h" $1
  ${IfNot} ${Errors}
  ${AndIf} $1 == ""
    ; The launcher does not hide our window: it is up to us. The launcher's
    ; "/h" means "install without asking"; NSIS's own silent switch /S would
    ; do the same, but frameworks ignore switches they do not know, so a
    ; setup.exe that does not handle "/h" would show its whole wizard here.
    StrCpy $Mode "hidden"
    SetSilent silent
  ${Else}
    ; A run without parameters is the asked-for second run only while our
    ; own Restart is still 1; otherwise someone started setup.exe by hand.
    ClearErrors
    ReadRegDWORD $2 ${ROOT} "${REG_KEY}" "${RESTART_VALUE}"
    ${IfNot} ${Errors}
    ${AndIf} $2 = 1
      StrCpy $Mode "finish"
      ; Silent as well: it runs unattended (nobody can click in a headless
      ; session). An installer may show a page here instead, e.g. to say
      ; that it is done.
      SetSilent silent
    ${EndIf}
  ${EndIf}

  ; No downgrade: with a newer marker installed, end before anything changes.
  ; (VersionCompare: 0 equal, 1 the first newer, 2 the second.)
  ClearErrors
  ReadRegStr $3 ${ROOT} "${REG_KEY}" "${REG_VALUE}"
  ${IfNot} ${Errors}
  ${AndIf} $3 != ""
    ${VersionCompare} "$3" "${MARKER}" $4
    ${If} $4 = 1
      !insertmacro Log "refused ${MARKER}"
      MessageBox MB_ICONINFORMATION "${PRODUCT_NAME} $3 is installed, newer than this medium's ${MARKER}; nothing was changed." /SD IDOK
      Quit
    ${EndIf}
  ${EndIf}
FunctionEnd

; Fails the run when a registry write did not succeed (for instance HKLM
; without admin rights), so that a broken install does not look finished.
!macro CheckWrite what
  ${If} ${Errors}
    !insertmacro Log "failed ${what}"
    SetErrorLevel 2
    Abort "Could not write ${what}."
  ${EndIf}
!macroend

Section "Install"
  ${If} $Mode != "finish"
    ; First part: the files, the uninstaller and its entry.
    SetOutPath "$INSTDIR"
    File "payload\readme.txt"
    WriteUninstaller "$INSTDIR\uninstall.exe"

    ClearErrors
    WriteRegStr ${ROOT} "${REG_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
    WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
    WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr ${ROOT} "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    !insertmacro CheckWrite "the installation key"
  ${EndIf}

  ${If} $Mode == "hidden"
    ; Until the second run has finished, this is not the medium's version:
    ; an older marker goes, so that no medium takes the half-done state for
    ; an installed one. Then ask the launcher for the second run.
    DeleteRegValue ${ROOT} "${REG_KEY}" "${REG_VALUE}"
    ClearErrors
    WriteRegDWORD ${ROOT} "${REG_KEY}" "${RESTART_VALUE}" 1
    !insertmacro CheckWrite "the restart request"
    !insertmacro Log "hidden ${MARKER}"
    Return
  ${EndIf}

  ; Second part: what this product can only do once the first part is in
  ; place (here: a file that names the installed version). Then the marker,
  ; last, so that it stands for a complete installation.
  SetOutPath "$INSTDIR"
  FileOpen $0 "$INSTDIR\version.txt" w
  FileWrite $0 "${MARKER}$\r$\n"
  FileClose $0
  ClearErrors
  WriteRegStr ${ROOT} "${REG_KEY}" "${REG_VALUE}" "${MARKER}"
  !insertmacro CheckWrite "the marker"
  ; The request has been answered. Left at 1, every later start from a
  ; medium with another marker would run setup.exe twice.
  DeleteRegValue ${ROOT} "${REG_KEY}" "${RESTART_VALUE}"
  !insertmacro Log "$Mode ${MARKER}"
SectionEnd

; Runs silently with "uninstall.exe /S".
Section "Uninstall"
  Delete "$INSTDIR\readme.txt"
  Delete "$INSTDIR\version.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The whole key, not only the marker: an HKLM key that is left behind, even
  ; empty, hides the current user's key from the launcher, and a key without
  ; the marker makes the next start from the medium install again anyway.
  DeleteRegKey ${ROOT} "${REG_KEY}"
  ; The vendor's key, when REG_KEY is below one (Software\VENDOR\PRODUCT),
  ; goes too once it holds no other product, so that no empty key is left.
  ${GetParent} "${REG_KEY}" $0
  ${If} $0 != "Software"
  ${AndIf} $0 != ""
    DeleteRegKey /ifempty ${ROOT} "$0"
  ${EndIf}
  DeleteRegKey ${ROOT} "${UNINSTALL_KEY}"
  !insertmacro Log "uninstall"
SectionEnd
