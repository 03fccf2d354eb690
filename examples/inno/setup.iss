; An installer for the Quorvin launcher to stand in front of, built with Inno
; Setup 6 on Quorvin.iss, the include that does what the launcher asks of it:
;
;   iscc setup.iss                 per machine (HKLM, asks for admin rights)
;   iscc /DPER_USER setup.iss      per user (HKCU, no admin rights)
;
; ISCC writes setup.exe into this folder (or OUTPUT_DIR); put it beside
; quorvin.exe and quorvin.ini, the launcher starts that name and no other.
; Every #define below can be overridden on the command line, e.g.
; iscc /DMARKER=2.2.0 setup.iss
; or, for a product "Example Writer" 3.4.0 whose medium has the marker
; 2026.03.14:
; iscc "/DAPP_NAME=Example Writer" /DAPP_VERSION=3.4.0
;      "/DREG_KEY=Software\Example Writer" /DMARKER=2026.03.14 setup.iss
;
; ISCC finds Quorvin.iss beside this script, or in ..\..\tools\inno, where the
; package (and the sources) keep it, with QuorvinRules.iss beside it.
;
; How it works with the launcher. quorvin.exe starts it as "setup.exe /h" when
; the marker under REG_KEY differs from the medium's; that run installs quietly
; and, because this product finishes its work in a second run, asks for one
; (Restart=1). The launcher then starts it once more with no parameters: it
; sees its own Restart=1, finishes, writes the marker and deletes Restart.
; From then on the launcher, started with the same marker, ends at once.
; Started by hand, it installs everything at once, with its wizard. Per
; machine, Inno Setup's loader asks Windows to elevate it (the consent prompt)
; at each of those starts.
;
; An older medium (its marker below the one installed) changes nothing: the
; installer compares the markers as numbers between dots, as dates such as
; 2026.03.14 or versions such as 2.1.0 are, and ends at once.

; ---------------------------------------------------------------------------
; The settings an author changes. REG_KEY and REG_VALUE must be the RegKey and
; RegValue of the quorvin.ini beside the launcher; MARKER is the launcher's
; command line without its "/" (autorun.inf: open=quorvin.exe /2.1.0), and
; begins with "2". APP_VERSION is what the list of installed programs shows;
; it is the marker unless you give your product's own. (Not PRODUCT_NAME or
; PRODUCT_VERSION: Inno Setup's preprocessor defines both already, as the
; names of version information strings, and #ifndef keeps its own.)
#ifndef APP_NAME
  #define APP_NAME "Quorvin Example"
#endif
#ifndef REG_KEY
  #define REG_KEY "Software\Quorvin Example"
#endif
#ifndef REG_VALUE
  #define REG_VALUE "Version"
#endif
#ifndef MARKER
  #define MARKER "2.1.0"
#endif
#ifndef APP_VERSION
  #define APP_VERSION MARKER
#endif
#ifndef OUTPUT_DIR
  #define OUTPUT_DIR "."
#endif
; LOG_FILE (undefined by default): a full path; when defined, every run that
; installs appends one line saying what it did, which shows which runs
; happened while you try a medium; an installer that ships has no need for it.

[Setup]
AppName={#APP_NAME}
AppVersion={#APP_VERSION}
; Inno Setup's default 32-bit install mode: its own HKLM entries go to the
; 32-bit view, where the launcher reads (ArchitecturesInstallIn64BitMode
; would move them; the include writes the marker there either way).
#ifdef PER_USER
; Programs of one user, which the user can write without elevation: the
; folder that {autopf} names in this mode on Windows, which Wine cannot name
; ("Failed to expand shell folder constant").
PrivilegesRequired=lowest
DefaultDirName={localappdata}\Programs\{#APP_NAME}
#else
; Writing HKLM and Program Files needs it: Inno Setup's loader asks for it
; when it runs (its manifest asks for none). The 32-bit Program Files
; ("Program Files (x86)" on 64-bit Windows).
PrivilegesRequired=admin
DefaultDirName={autopf}\{#APP_NAME}
#endif
DisableProgramGroupPage=yes
OutputDir={#OUTPUT_DIR}
OutputBaseFilename=setup

[Files]
Source: "payload\readme.txt"; DestDir: "{app}"

; What the include needs: it stops the compile with the rule when the key or
; the marker is one that the launcher would never read or match.
#define QUORVIN_KEY REG_KEY
#define QUORVIN_VALUE REG_VALUE
#define QUORVIN_MARKER MARKER
#ifdef PER_USER
  #define QUORVIN_PER_USER
#endif
#if FileExists(AddBackslash(SourcePath) + "Quorvin.iss")
  #include "Quorvin.iss"
#else
  #include "..\..\tools\inno\Quorvin.iss"
#endif

[Code]
procedure AppendLog(Line: String);
begin
#ifdef LOG_FILE
  SaveStringToFile('{#LOG_FILE}', Line + #13#10, True);
#endif
end;

procedure CurStepChanged(CurStep: TSetupStep);
begin
  // This product finishes in a second run: until then, no marker. The
  // request comes before the installation's end, where the include writes
  // the marker or the request.
  if (CurStep = ssInstall) and (QuorvinRun = 'hidden') then
    QuorvinRequestRestart;
  // Second part: what this product can only do once the first part is in
  // place (here: a file that names the installed version).
  if (CurStep = ssPostInstall) and (QuorvinRun <> 'hidden') then
    SaveStringToFile(ExpandConstant('{app}\version.txt'), '{#MARKER}' + #13#10, False);
  if CurStep = ssDone then
    AppendLog(QuorvinRun + ' {#MARKER}');
end;

procedure CurUninstallStepChanged(CurUninstallStep: TUninstallStep);
begin
  if CurUninstallStep = usPostUninstall then begin
    DeleteFile(ExpandConstant('{app}\version.txt'));
    RemoveDir(ExpandConstant('{app}'));
    AppendLog('uninstall');
  end;
end;
