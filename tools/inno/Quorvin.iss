; Quorvin.iss: what an Inno Setup 6 installer does for the Quorvin launcher
; that stands in front of it on a medium. The deployment guide's section
; "The Inno Setup include" has a complete script.
;
; Before #include "Quorvin.iss", define (with Inno Setup's preprocessor):
;
;   QUORVIN_KEY       the installation key, the path below the hive: the
;                     RegKey of quorvin.ini, e.g. Software\Example Corp\Example Writer
;   QUORVIN_VALUE     the marker value's name: the RegValue of quorvin.ini,
;                     e.g. Version ("" for the key's default value)
;   QUORVIN_MARKER    the medium's marker, what the launcher's command line
;                     carries after its "/", e.g. 2026.03.14
;   QUORVIN_PER_USER  (defined, with any value) for a per-user installer,
;                     whose key is under HKCU; without it the key is under HKLM
;
; Include it after the script's [Setup] and [Files] sections and before its
; own [Code]. The script's [Code] then has:
;
;   QuorvinRun: String          'hidden' (the launcher's "setup.exe /h"),
;                               'second' (the run that the hidden run asked
;                               for) or 'whole' (any other start)
;   QuorvinRequestRestart       in the hidden run: asks for the second run;
;                               call it before CurStepChanged(ssPostInstall),
;                               where the include writes the marker or, after
;                               the request, Restart = 1
;
; and {#QUORVIN_ROOT}, HKLM or HKCU, is the hive for the script's own values.
; Its own event functions are declared with event attributes, so that the
; script keeps its InitializeSetup, CurStepChanged and the rest.
;
; The runs. Inno Setup knows no "/h": a hidden run (and the second run, which
; the launcher starts with no parameters) starts this setup.exe once more,
; with /VERYSILENT /SUPPRESSMSGBOXES /NORESTART, waits for it and ends with
; status 1 (Setup's status when it ends before installing; the launcher never
; looks at it). That inner run installs with no page and no box.
;
; Every registry call here goes to the 32-bit view (HKLM32), the one the
; 32-bit launcher reads, whatever ArchitecturesInstallIn64BitMode gives the
; script's own [Registry] entries.

#ifndef QUORVIN_ISS_INCLUDED
#define QUORVIN_ISS_INCLUDED

; The launcher's limits and the medium's rules, written by the build from the
; launcher's own constants: the package ships the file beside this one.
#include "QuorvinRules.iss"

; ---------------------------------------------------------------------------
; The defines, checked as the launcher would read them: a key or a marker that
; it never matches stops the compile here rather than failing on every machine.

#ifndef QUORVIN_KEY
  #error Quorvin.iss: define QUORVIN_KEY before including it: the installation key, the path below the hive, as the RegKey of quorvin.ini (e.g. "Software\Example Corp\Example Writer")
#endif
#ifndef QUORVIN_VALUE
  #error Quorvin.iss: define QUORVIN_VALUE before including it: the name of the marker value, as the RegValue of quorvin.ini (e.g. "Version"; "" for the default value)
#endif
#ifndef QUORVIN_MARKER
  #error Quorvin.iss: define QUORVIN_MARKER before including it: the medium marker, what follows the "/" on the command line of quorvin.exe (e.g. "2026.03.14")
#endif

; Printable ASCII but the blank and the quote: its bytes are the same in every
; code page, and no command line takes it apart.
#define _QuorvinPrintable "!#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\]^_`abcdefghijklmnopqrstuvwxyz{|}~"
#define _QuorvinI
; ISPP's loops take one expression: each scan below keeps the first character
; that it finds in _QuorvinFound.
#define _QuorvinFound

; The key: not empty, no hive before it, its keys joined by one backslash,
; printable ASCII, and no longer than the launcher reads.
#if QUORVIN_KEY == ""
  #error Quorvin.iss: QUORVIN_KEY is empty: it is the installation key, the path below the hive, as the RegKey of quorvin.ini (e.g. "Software\Example Corp\Example Writer")
#endif
; The hive's name that begins Key, in any letter case, followed by a
; backslash or alone.
#define _QuorvinWordAt(str Words, int I) Copy(Words, I, Pos(" ", Copy(Words + " ", I, Len(Words) + 1)) - 1)
#define _QuorvinNamesHive(str Key, str Hive) \
  LowerCase(Key) == LowerCase(Hive) || Pos(LowerCase(Hive) + "\", LowerCase(Key)) == 1
#define _QuorvinFound ""
#for {_QuorvinI = 1; _QuorvinI <= Len(QUORVIN_HIVE_NAMES); _QuorvinI++} \
  _QuorvinFound = _QuorvinFound == "" && (_QuorvinI == 1 || Copy(QUORVIN_HIVE_NAMES, _QuorvinI - 1, 1) == " ") && \
    _QuorvinNamesHive(QUORVIN_KEY, _QuorvinWordAt(QUORVIN_HIVE_NAMES, _QuorvinI)) ? \
    _QuorvinWordAt(QUORVIN_HIVE_NAMES, _QuorvinI) : _QuorvinFound
#if _QuorvinFound != ""
  #error Quorvin.iss: QUORVIN_KEY begins with the hive's name: it is the path below the hive, without HKLM\ or HKCU\ before it (the launcher looks in both hives itself; QUORVIN_PER_USER chooses the one this installer writes)
#endif
#if Copy(QUORVIN_KEY, 1, 1) == "\" || Copy(QUORVIN_KEY, Len(QUORVIN_KEY), 1) == "\" || Pos("\\", QUORVIN_KEY) > 0
  #error Quorvin.iss: QUORVIN_KEY begins or ends with a backslash, or holds two in a row: it is the path below the hive, its keys joined by one backslash (e.g. "Software\Example Corp\Example Writer")
#endif
#define _QuorvinFound ""
#for {_QuorvinI = 1; _QuorvinI <= Len(QUORVIN_KEY); _QuorvinI++} \
  _QuorvinFound = _QuorvinFound == "" && Pos(Copy(QUORVIN_KEY, _QuorvinI, 1), _QuorvinPrintable + " ") == 0 ? \
    Copy(QUORVIN_KEY, _QuorvinI, 1) : _QuorvinFound
#if _QuorvinFound != ""
  #error Quorvin.iss: QUORVIN_KEY holds a character beyond printable ASCII (or a quote), whose bytes differ between code pages: the launcher would not find the key
#endif
#if Len(QUORVIN_KEY) > QUORVIN_KEY_MAX_BYTES
  #error Quorvin.iss: QUORVIN_KEY is longer than the launcher reads (QUORVIN_KEY_MAX_BYTES in QuorvinRules.iss): it would never find the key
#endif

; The value's name: no longer than the launcher reads.
#if Len(QUORVIN_VALUE) > QUORVIN_VALUE_MAX_BYTES
  #error Quorvin.iss: QUORVIN_VALUE is longer than the launcher reads (QUORVIN_VALUE_MAX_BYTES in QuorvinRules.iss): it would never find the marker
#endif

; The marker: it begins with "2", holds no blank, no quote and none of the
; characters that cmd.exe reads as its own in start.cmd, is printable ASCII,
; and is no longer than the launcher reads.
#if Copy(QUORVIN_MARKER, 1, 1) != QUORVIN_MARKER_LEAD
  #error Quorvin.iss: QUORVIN_MARKER does not begin with "2" (QUORVIN_MARKER_LEAD): the launcher only ever matches markers that begin with it, and would run the installer at every start (a date such as 2026.03.14 will do)
#endif
#if Pos(" ", QUORVIN_MARKER) > 0 || Pos('"', QUORVIN_MARKER) > 0
  #error Quorvin.iss: QUORVIN_MARKER holds a blank or a quote: the command line that carries the marker (autorun.inf, start.cmd, a shortcut) would not pass it on byte for byte
#endif
#define _QuorvinFound ""
#for {_QuorvinI = 1; _QuorvinI <= Len(QUORVIN_MARKER_REFUSED); _QuorvinI++} \
  _QuorvinFound = _QuorvinFound == "" && Pos(Copy(QUORVIN_MARKER_REFUSED, _QuorvinI, 1), QUORVIN_MARKER) > 0 ? \
    Copy(QUORVIN_MARKER_REFUSED, _QuorvinI, 1) : _QuorvinFound
#if _QuorvinFound != ""
  #error Quorvin.iss: QUORVIN_MARKER holds one of the characters that cmd.exe reads as its own in start.cmd (QUORVIN_MARKER_REFUSED): the launcher would not be handed the marker byte for byte
#endif
#define _QuorvinFound ""
#for {_QuorvinI = 1; _QuorvinI <= Len(QUORVIN_MARKER); _QuorvinI++} \
  _QuorvinFound = _QuorvinFound == "" && Pos(Copy(QUORVIN_MARKER, _QuorvinI, 1), _QuorvinPrintable) == 0 ? \
    Copy(QUORVIN_MARKER, _QuorvinI, 1) : _QuorvinFound
#if _QuorvinFound != ""
  #error Quorvin.iss: QUORVIN_MARKER holds a character beyond printable ASCII: a marker is printable ASCII, so that its bytes are the same in every code page the launcher may compare it in
#endif
#if Len(QUORVIN_MARKER) > QUORVIN_MARKER_MAX_BYTES
  #error Quorvin.iss: QUORVIN_MARKER is longer than the launcher reads from the registry (QUORVIN_MARKER_MAX_BYTES in QuorvinRules.iss): it would never match
#endif

; ---------------------------------------------------------------------------
; The hive that the mode gives. The launcher reads HKLM first and HKCU only
; when the HKLM key cannot be opened, so an installer writes one or the other.
#ifdef QUORVIN_PER_USER
  #define QUORVIN_ROOT "HKCU"
  #define _QuorvinRootCode "HKCU"
#else
  #define QUORVIN_ROOT "HKLM"
  #define _QuorvinRootCode "HKLM32"
#endif

; A Pascal string literal of text.
#define _QuorvinQuoted(str Text) "'" + StringChange(Text, "'", "''") + "'"

[Code]
const
  QuorvinKey = {#_QuorvinQuoted(QUORVIN_KEY)};
  QuorvinValue = {#_QuorvinQuoted(QUORVIN_VALUE)};
  QuorvinMarker = {#_QuorvinQuoted(QUORVIN_MARKER)};
  QuorvinRestartValue = {#_QuorvinQuoted(QUORVIN_RESTART_VALUE)};
  QuorvinRestartRequest = {#QUORVIN_RESTART_REQUEST};
  // The switch by which the outer run tells the inner one which run it is.
  QuorvinInnerSwitch = '/QUORVINRUN=';
  // The exit status of a run whose marker could not be written.
  QuorvinWriteFailed = 2;

var
  QuorvinRunName: String;
  QuorvinRestartAsked: Boolean;
  QuorvinFailed: Boolean;

// The run: 'hidden', 'second' or 'whole'.
function QuorvinRun: String;
begin
  Result := QuorvinRunName;
end;

// In the hidden run: asks the launcher for the second run, which is then
// recorded in place of the marker at the end. In any other run it does
// nothing: no launcher waits to start a third.
procedure QuorvinRequestRestart;
begin
  if QuorvinRunName = 'hidden' then
    QuorvinRestartAsked := True;
end;

// The value of the inner run's switch on the command line, or ''.
function QuorvinInnerRun: String;
var
  I: Integer;
begin
  Result := '';
  for I := 1 to ParamCount do
    if CompareText(Copy(ParamStr(I), 1, Length(QuorvinInnerSwitch)), QuorvinInnerSwitch) = 0 then
      Result := Lowercase(Copy(ParamStr(I), Length(QuorvinInnerSwitch) + 1, MaxInt));
end;

// Whether the command line holds the launcher's /h. ParamStr leaves out the
// loader's own /SL5= (and what the loader adds when it elevates itself),
// which the command tail holds.
function QuorvinHiddenAsked: Boolean;
var
  I: Integer;
begin
  Result := False;
  for I := 1 to ParamCount do
    if CompareText(ParamStr(I), '/h') = 0 then
      Result := True;
end;

// Whether the hidden run left its request for the second run.
function QuorvinRestartPending: Boolean;
var
  Restart: Cardinal;
begin
  Result := RegQueryDWordValue({#_QuorvinRootCode}, QuorvinKey, QuorvinRestartValue, Restart) and
    (Restart = QuorvinRestartRequest);
end;

// The number at the front of Text, which loses it and the dot after it.
function QuorvinTakeNumber(var Text: String): Integer;
var
  Dot: Integer;
begin
  Dot := Pos('.', Text);
  if Dot = 0 then
    Dot := Length(Text) + 1;
  Result := StrToIntDef(Copy(Text, 1, Dot - 1), 0);
  Delete(Text, 1, Dot);
end;

// Whether marker A is newer than marker B, compared as numbers between dots,
// as 2026.06.01 is newer than 2026.03.14 and 2.10.0 than 2.9.0.
function QuorvinIsNewer(A, B: String): Boolean;
var
  X, Y: Integer;
begin
  Result := False;
  while (A <> '') or (B <> '') do begin
    X := QuorvinTakeNumber(A);
    Y := QuorvinTakeNumber(B);
    if X <> Y then begin
      Result := X > Y;
      Exit;
    end;
  end;
end;

// Tells the run apart, refuses a downgrade, and makes the hidden and the
// second run silent by starting this setup.exe again, silently, and ending
// when it has: False ends this run there.
<event('InitializeSetup')>
function QuorvinInitializeSetup: Boolean;
var
  Installed, Parameters: String;
  Status: Integer;
begin
  Result := True;
  QuorvinRestartAsked := False;
  QuorvinFailed := False;
  QuorvinRunName := QuorvinInnerRun;
  if (QuorvinRunName <> 'hidden') and (QuorvinRunName <> 'second') then begin
    QuorvinRunName := 'whole';
    if QuorvinHiddenAsked then
      QuorvinRunName := 'hidden'
    // Nothing on the command line tells the second run from a start by hand:
    // the request that the hidden run left does.
    else if (ParamCount = 0) and QuorvinRestartPending then
      QuorvinRunName := 'second';
  end;

  // No downgrade: a newer marker installed ends the run before anything
  // changes.
  if RegQueryStringValue({#_QuorvinRootCode}, QuorvinKey, QuorvinValue, Installed) and (Installed <> '') and
     QuorvinIsNewer(Installed, QuorvinMarker) then begin
    Log('Quorvin: ' + Installed + ' is installed, newer than this medium''s ' + QuorvinMarker);
    if QuorvinRunName = 'whole' then
      SuppressibleMsgBox({#_QuorvinQuoted(SetupSetting("AppName"))} + ' ' + Installed +
        ' is installed, newer than this medium''s ' + QuorvinMarker + '; nothing was changed.',
        mbInformation, MB_OK, IDOK);
    Result := False;
    Exit;
  end;

  // The launcher's runs are silent; a run that is not silent yet becomes so
  // by starting itself again. Exec of {srcexe} itself is refused under Wine
  // ("Access denied"), so the command interpreter starts it.
  if (QuorvinRunName <> 'whole') and not WizardSilent then begin
    // "start /wait": the command interpreter alone does not wait for a
    // program with windows.
    Parameters := '/c start "" /wait "' + ExpandConstant('{srcexe}') + '" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART ' +
      QuorvinInnerSwitch + QuorvinRunName;
    Log('Quorvin: the ' + QuorvinRunName + ' run starts itself again, silently');
    if not Exec(ExpandConstant('{cmd}'), Parameters, '', SW_HIDE, ewWaitUntilTerminated, Status) then
      Log('Quorvin: the silent run could not be started: ' + SysErrorMessage(Status));
    Result := False;
  end;
end;

// Writes what the launcher reads, once the installation is complete: the
// marker as REG_SZ and Restart deleted; after QuorvinRequestRestart, the
// marker deleted (until the second run, this is not the medium's version) and
// Restart as REG_DWORD 1.
<event('CurStepChanged')>
procedure QuorvinCurStepChanged(CurStep: TSetupStep);
var
  Written: Boolean;
begin
  if CurStep <> ssPostInstall then
    Exit;
  if QuorvinRestartAsked then begin
    RegDeleteValue({#_QuorvinRootCode}, QuorvinKey, QuorvinValue);
    Written := RegWriteDWordValue({#_QuorvinRootCode}, QuorvinKey, QuorvinRestartValue, QuorvinRestartRequest);
  end else begin
    Written := RegWriteStringValue({#_QuorvinRootCode}, QuorvinKey, QuorvinValue, QuorvinMarker);
    // Left at 1, every later start from another medium would run the
    // installer twice.
    if Written then
      RegDeleteValue({#_QuorvinRootCode}, QuorvinKey, QuorvinRestartValue);
  end;
  if not Written then begin
    QuorvinFailed := True;
    Log('Quorvin: could not write {#QUORVIN_ROOT}\' + QuorvinKey);
    SuppressibleMsgBox('Setup could not write {#QUORVIN_ROOT}\' + QuorvinKey +
      ', so the installation is not complete.', mbCriticalError, MB_OK, IDOK);
  end;
end;

// A run that could not write the key ends with status 2.
<event('GetCustomSetupExitCode')>
function QuorvinGetCustomSetupExitCode: Integer;
begin
  Result := 0;
  if QuorvinFailed then
    Result := QuorvinWriteFailed;
end;

// On uninstall, after the script's own values are gone: deletes the marker
// and Restart, then the key once it holds nothing, and the vendor's key above
// it (Software\VENDOR of Software\VENDOR\PRODUCT) once no other product is
// left there. A key left behind, even an empty one, would hide the current
// user's key from the launcher.
<event('CurUninstallStepChanged')>
procedure QuorvinCurUninstallStepChanged(CurUninstallStep: TUninstallStep);
var
  Vendor: String;
  Slash: Integer;
begin
  if CurUninstallStep <> usPostUninstall then
    Exit;
  RegDeleteValue({#_QuorvinRootCode}, QuorvinKey, QuorvinValue);
  RegDeleteValue({#_QuorvinRootCode}, QuorvinKey, QuorvinRestartValue);
  RegDeleteKeyIfEmpty({#_QuorvinRootCode}, QuorvinKey);
  Vendor := QuorvinKey;
  Slash := Length(Vendor);
  while (Slash > 0) and (Vendor[Slash] <> '\') do
    Slash := Slash - 1;
  Vendor := Copy(Vendor, 1, Slash - 1);
  if (Vendor <> '') and (CompareText(Vendor, 'Software') <> 0) then
    RegDeleteKeyIfEmpty({#_QuorvinRootCode}, Vendor);
end;

#endif
