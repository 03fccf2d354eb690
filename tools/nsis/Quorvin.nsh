; Quorvin.nsh: what an NSIS installer does for the Quorvin launcher that
; stands in front of it on a medium. The deployment guide's section "The NSIS
; include" has a complete script.
;
; Before !include "Quorvin.nsh", define:
;
;   QUORVIN_KEY       the installation key, the path below the hive: the
;                     RegKey of quorvin.ini, e.g. Software\Example Corp\Example Writer
;   QUORVIN_VALUE     the marker value's name: the RegValue of quorvin.ini,
;                     e.g. Version (empty: the key's default value)
;   QUORVIN_MARKER    the medium's marker, what the launcher's command line
;                     carries after its "/", e.g. 2026.03.14
;   QUORVIN_PER_USER  (any value, or none) for a per-user installer, whose key
;                     is under HKCU; without it the key is under HKLM
;   QUORVIN_OWN_VIPRODUCTVERSION
;                     (optional) when the script sets VIProductVersion itself
;
; Then:
;
;   !insertmacro QuorvinInit            in .onInit: tells the run apart and sets
;                                       $QuorvinRun to hidden, second or whole
;   !insertmacro QuorvinRequestRestart  in the hidden run: asks for the second run
;   !insertmacro QuorvinDone            at the end of the install section: writes
;                                       what the launcher reads
;   !insertmacro QuorvinRemove          in the uninstall section, last: removes it
;
; and ${QUORVIN_ROOT}, HKLM or HKCU, is the hive for the script's own values.
;
; The runs. The launcher starts "setup.exe /h", the hidden run, which installs
; without asking (QuorvinInit makes it silent). When that run asked for a second
; run, the launcher starts "setup.exe" once more, with no parameters; the
; installer tells that run by its own Restart = 1, and makes it silent too.
; Any other start is a whole, visible run (started by hand: everything at once).
;
; Every registry call here goes to the 32-bit view, the one the 32-bit launcher
; reads, and leaves the script's own view (SetRegView) as it found it.

!ifndef QUORVIN_NSH_INCLUDED
!define QUORVIN_NSH_INCLUDED

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh

; ---------------------------------------------------------------------------
; The launcher's names, limits and rules, which the build writes from the
; launcher's own constants beside this file: the same that make-medium.sh
; reads, so that an installer that builds here makes a medium that it lays out.
!if /FileExists "${__FILEDIR__}\QuorvinRules.nsh"
  !include "${__FILEDIR__}\QuorvinRules.nsh"
!else
  !error "Quorvin.nsh: no QuorvinRules.nsh beside it in ${__FILEDIR__}: the two come together, from the package's tools\nsis"
!endif

; ---------------------------------------------------------------------------
; The defines, checked as the launcher would read them and as make-medium.sh
; lays them out: a key or a marker that it never matches stops the build here
; rather than failing on every machine.
; Each operand is quoted with backticks, so that a blank or a quote in it gets
; the rule's message below rather than a parse error (a backtick, the one
; quote that such an operand cannot hold, stops makensis at the first of them
; with its usage message).

!ifndef QUORVIN_KEY
  !error 'Quorvin.nsh: define QUORVIN_KEY before including it: the installation key, the path below the hive, as the RegKey of quorvin.ini (e.g. "Software\Example Corp\Example Writer")'
!endif
!ifndef QUORVIN_VALUE
  !error 'Quorvin.nsh: define QUORVIN_VALUE before including it: the name of the marker value, as the RegValue of quorvin.ini (e.g. "Version"; "" for the default value)'
!endif
!ifndef QUORVIN_MARKER
  !error 'Quorvin.nsh: define QUORVIN_MARKER before including it: the medium marker, what follows the "/" on the command line of quorvin.exe (e.g. "2026.03.14")'
!endif

; _QuorvinCross: of the text _QUORVIN_S, defines _QUORVIN_X, the text with
; each printable ASCII character but "$" (which NSIS takes for a variable)
; crossed out as an "x", so that its x's count its bytes; _QUORVIN_REST, what
; is left besides, empty for printable ASCII without "$"; and
; _QUORVIN_REFUSED_HELD, the first character of QUORVIN_MARKER_REFUSED that
; the text holds, undefined when it holds none. The blank and the quote,
; which the list cannot hold, are crossed out first.
!macro _QuorvinCrossOne
  !ifdef _QUORVIN_ASCII
    !undef /noerrors _QUORVIN_REST
    !searchparse /noerrors `${_QUORVIN_ASCII}` `` _QUORVIN_C ` ` _QUORVIN_REST
    !searchreplace _QUORVIN_T `${QUORVIN_MARKER_REFUSED}` `${_QUORVIN_C}` ``
    !if `${_QUORVIN_T}` S!= `${QUORVIN_MARKER_REFUSED}`
      !searchreplace _QUORVIN_T `${_QUORVIN_X}` `${_QUORVIN_C}` ``
      !if `${_QUORVIN_T}` S!= `${_QUORVIN_X}`
        !define /ifndef _QUORVIN_REFUSED_HELD `${_QUORVIN_C}`
      !endif
    !endif
    !searchreplace _QUORVIN_X `${_QUORVIN_X}` `${_QUORVIN_C}` x
    !undef _QUORVIN_ASCII
    !ifdef _QUORVIN_REST
      !define _QUORVIN_ASCII `${_QUORVIN_REST}`
    !endif
  !endif
!macroend
!macro _QuorvinCrossTen
  !insertmacro _QuorvinCrossOne
  !insertmacro _QuorvinCrossOne
  !insertmacro _QuorvinCrossOne
  !insertmacro _QuorvinCrossOne
  !insertmacro _QuorvinCrossOne
  !insertmacro _QuorvinCrossOne
  !insertmacro _QuorvinCrossOne
  !insertmacro _QuorvinCrossOne
  !insertmacro _QuorvinCrossOne
  !insertmacro _QuorvinCrossOne
!macroend
!macro _QuorvinCross
  !define /redef _QUORVIN_ASCII "! # % & ' ( ) * + , - . / 0 1 2 3 4 5 6 7 8 9 : ; < = > ? @ A B C D E F G H I J K L M N O P Q R S T U V W X Y Z [ \ ] ^ _ a b c d e f g h i j k l m n o p q r s t u v w y z { | } ~"
  !undef /noerrors _QUORVIN_REFUSED_HELD
  !searchreplace _QUORVIN_X `${_QUORVIN_S}` ` ` x
  !searchreplace _QUORVIN_X `${_QUORVIN_X}` `"` x
  ; Ten times ten: more than the 90 characters above (the x itself stays).
  !insertmacro _QuorvinCrossTen
  !insertmacro _QuorvinCrossTen
  !insertmacro _QuorvinCrossTen
  !insertmacro _QuorvinCrossTen
  !insertmacro _QuorvinCrossTen
  !insertmacro _QuorvinCrossTen
  !insertmacro _QuorvinCrossTen
  !insertmacro _QuorvinCrossTen
  !insertmacro _QuorvinCrossTen
  !insertmacro _QuorvinCrossTen
  !ifdef _QUORVIN_ASCII
    !error "Quorvin.nsh: the list of characters outlasted its loop"
  !endif
  !searchreplace _QUORVIN_REST `${_QUORVIN_X}` x ``
!macroend

; _QuorvinLonger MAX: defines _QUORVIN_LONGER when the text that
; _QuorvinCross crossed out holds more than MAX (at most 254) bytes. Its x's
; lose a run of MAX + 1 of them, which is put together bit by bit.
!macro _QuorvinXsBit
  !define /redef /math _QUORVIN_BIT ${_QUORVIN_N} & 1
  !if ${_QUORVIN_BIT} = 1
    !define /redef _QUORVIN_XS `${_QUORVIN_XS}${_QUORVIN_P}`
  !endif
  !define /redef _QUORVIN_P `${_QUORVIN_P}${_QUORVIN_P}`
  !define /redef /math _QUORVIN_N ${_QUORVIN_N} >> 1
!macroend
!macro _QuorvinLonger MAX
  !define /redef /math _QUORVIN_N ${MAX} + 1
  !define /redef _QUORVIN_XS ``
  !define /redef _QUORVIN_P x
  !insertmacro _QuorvinXsBit
  !insertmacro _QuorvinXsBit
  !insertmacro _QuorvinXsBit
  !insertmacro _QuorvinXsBit
  !insertmacro _QuorvinXsBit
  !insertmacro _QuorvinXsBit
  !insertmacro _QuorvinXsBit
  !insertmacro _QuorvinXsBit
  !if ${_QUORVIN_N} <> 0
    !error "Quorvin.nsh: a limit of ${MAX} bytes is more than its count can take"
  !endif
  !undef /noerrors _QUORVIN_LONGER
  !searchreplace _QUORVIN_T `${_QUORVIN_X}` `${_QUORVIN_XS}` ``
  !if `${_QUORVIN_T}` S!= `${_QUORVIN_X}`
    !define _QUORVIN_LONGER
  !endif
!macroend

; _QuorvinRefuseQuotes NAME WHAT QUOTE: stops the build when _QUORVIN_S,
; printable ASCII, begins and ends with QUOTE.
!macro _QuorvinRefuseQuotes NAME WHAT QUOTE
  !searchreplace _QUORVIN_T `	${_QUORVIN_S}` `	${QUOTE}` ``
  !if `${_QUORVIN_T}` S!= `	${_QUORVIN_S}`
    !searchreplace _QUORVIN_T `${_QUORVIN_S}	` `${QUOTE}	` ``
    !if `${_QUORVIN_T}` S!= `${_QUORVIN_S}	`
      !error `Quorvin.nsh: ${NAME} "${_QUORVIN_S}" is in quotes, which Windows drops from ${WHAT}`
    !endif
  !endif
!macroend

; _QuorvinCheckSetting NAME WHAT MAX: the define NAME, whose text is
; _QUORVIN_S, as the setting WHAT of quorvin.ini, which Windows reads through
; its profile calls in each machine's own code page, and the launcher reads
; at most MAX bytes of. (A tab, the one blank that is no printable ASCII,
; marks either end once the text is known to be printable.)
!macro _QuorvinCheckSetting NAME WHAT MAX
  !insertmacro _QuorvinCross
  !if `${_QUORVIN_REST}` S!= ``
    !error `Quorvin.nsh: ${NAME} "${_QUORVIN_S}" holds "${_QUORVIN_REST}": ${WHAT} is printable ASCII, without "$", so that Windows reads it the same in every code page`
  !endif
  !searchreplace _QUORVIN_T `	${_QUORVIN_S}	` `	 ` ``
  !searchreplace _QUORVIN_T `${_QUORVIN_T}` ` 	` ``
  !if `${_QUORVIN_T}` S!= `	${_QUORVIN_S}	`
    !error `Quorvin.nsh: ${NAME} "${_QUORVIN_S}" begins or ends with a blank, which Windows drops from ${WHAT}`
  !endif
  !if `${_QUORVIN_X}` S!= `x`
    !insertmacro _QuorvinRefuseQuotes ${NAME} "${WHAT}" `"`
    !insertmacro _QuorvinRefuseQuotes ${NAME} "${WHAT}" `'`
  !endif
  !insertmacro _QuorvinLonger ${MAX}
  !ifdef _QUORVIN_LONGER
    !error `Quorvin.nsh: ${NAME} "${_QUORVIN_S}" is longer than ${MAX} bytes, more than the launcher reads of ${WHAT}`
  !endif
!macroend

; The key: not empty, no hive before it, and its keys joined by one backslash.
!if `${QUORVIN_KEY}` == ``
  !error 'Quorvin.nsh: QUORVIN_KEY is empty: it is the installation key, the path below the hive, as the RegKey of quorvin.ini (e.g. "Software\Example Corp\Example Writer")'
!endif
; Each of the hive names, in any letter case, at the start of the path.
!macro _QuorvinRefuseHive
  !ifdef _QUORVIN_HIVES
    !undef /noerrors _QUORVIN_REST
    !searchparse /noerrors `${_QUORVIN_HIVES}` `` _QUORVIN_HIVE ` ` _QUORVIN_REST
    !undef /noerrors _QUORVIN_AFTER
    !searchparse /ignorecase /noerrors `${QUORVIN_KEY}` `${_QUORVIN_HIVE}\` _QUORVIN_AFTER
    !ifdef _QUORVIN_AFTER
      !if `${_QUORVIN_HIVE}\${_QUORVIN_AFTER}` == `${QUORVIN_KEY}`
        !define /ifndef _QUORVIN_HIVE_NAMED
      !endif
    !endif
    !if `${_QUORVIN_HIVE}` == `${QUORVIN_KEY}`
      !define /ifndef _QUORVIN_HIVE_NAMED
    !endif
    !ifdef _QUORVIN_HIVE_NAMED
      !error `Quorvin.nsh: QUORVIN_KEY "${QUORVIN_KEY}" begins with the hive's name ${_QUORVIN_HIVE}: it is the path below the hive, without HKLM\ or HKCU\ before it (the launcher looks in both hives itself; QUORVIN_PER_USER chooses the one this installer writes)`
    !endif
    !undef _QUORVIN_HIVES
    !ifdef _QUORVIN_REST
      !define _QUORVIN_HIVES `${_QUORVIN_REST}`
    !endif
  !endif
!macroend
!define _QUORVIN_HIVES `${QUORVIN_HIVE_NAMES}`
; Sixteen: more than the list holds.
!insertmacro _QuorvinRefuseHive
!insertmacro _QuorvinRefuseHive
!insertmacro _QuorvinRefuseHive
!insertmacro _QuorvinRefuseHive
!insertmacro _QuorvinRefuseHive
!insertmacro _QuorvinRefuseHive
!insertmacro _QuorvinRefuseHive
!insertmacro _QuorvinRefuseHive
!insertmacro _QuorvinRefuseHive
!insertmacro _QuorvinRefuseHive
!insertmacro _QuorvinRefuseHive
!insertmacro _QuorvinRefuseHive
!insertmacro _QuorvinRefuseHive
!insertmacro _QuorvinRefuseHive
!insertmacro _QuorvinRefuseHive
!insertmacro _QuorvinRefuseHive
!ifdef _QUORVIN_HIVES
  !error "Quorvin.nsh: the list of hive names outlasted its loop"
!endif
!undef /noerrors _QUORVIN_AFTER
; A backslash at either end shows as two in a row once one is added at each.
!searchreplace _QUORVIN_T `\${QUORVIN_KEY}\` `\\` ``
!if `${_QUORVIN_T}` S!= `\${QUORVIN_KEY}\`
  !error `Quorvin.nsh: QUORVIN_KEY "${QUORVIN_KEY}" begins or ends with a backslash, or holds two in a row: it is the path below the hive, its keys joined by one backslash (e.g. "Software\Example Corp\Example Writer")`
!endif
!define _QUORVIN_S `${QUORVIN_KEY}`
!insertmacro _QuorvinCheckSetting QUORVIN_KEY "the key (RegKey)" ${QUORVIN_KEY_MAX_BYTES}

; The value's name: empty for the key's default value.
!if `${QUORVIN_VALUE}` != ``
  !define /redef _QUORVIN_S `${QUORVIN_VALUE}`
  !insertmacro _QuorvinCheckSetting QUORVIN_VALUE "the marker value's name (RegValue)" ${QUORVIN_VALUE_MAX_BYTES}
!endif

; The marker: no blank or quote, as the command lines that carry it (the open=
; line of autorun.inf, start.cmd, a shortcut) would take it apart there.
!searchreplace _QUORVIN_T `${QUORVIN_MARKER}` ` ` ``
!searchreplace _QUORVIN_T `${_QUORVIN_T}` `	` ``
!searchreplace _QUORVIN_T `${_QUORVIN_T}` `"` ``
!if `${_QUORVIN_T}` S!= `${QUORVIN_MARKER}`
  !error `Quorvin.nsh: QUORVIN_MARKER "${QUORVIN_MARKER}" holds a blank or a quote: the command line that carries the marker (autorun.inf, start.cmd, a shortcut) would not pass it on byte for byte`
!endif
; It begins with the lead, or the launcher never takes it as installed.
!undef /noerrors _QUORVIN_AFTER
!searchparse /noerrors `${QUORVIN_MARKER}` `${QUORVIN_MARKER_LEAD}` _QUORVIN_AFTER
!define /ifndef _QUORVIN_AFTER `not found`
!if `${QUORVIN_MARKER_LEAD}${_QUORVIN_AFTER}` S!= `${QUORVIN_MARKER}`
  !error `Quorvin.nsh: QUORVIN_MARKER "${QUORVIN_MARKER}" does not begin with "${QUORVIN_MARKER_LEAD}": the launcher only ever matches markers that begin with ${QUORVIN_MARKER_LEAD}, and would run the installer at every start (a date such as 2026.03.14 will do)`
!endif
!undef _QUORVIN_AFTER
; Printable ASCII but "$": its bytes are then the same in every code page the
; launcher compares them in.
!define /redef _QUORVIN_S `${QUORVIN_MARKER}`
!insertmacro _QuorvinCross
!if `${_QUORVIN_REST}` S!= ``
  !error `Quorvin.nsh: QUORVIN_MARKER "${QUORVIN_MARKER}" holds "${_QUORVIN_REST}": a marker is printable ASCII, without "$", so that its bytes are the same in every code page the launcher may compare it in`
!endif
; None of cmd.exe's own characters, which start.cmd's line would not pass on.
!ifdef _QUORVIN_REFUSED_HELD
  !error `Quorvin.nsh: QUORVIN_MARKER "${QUORVIN_MARKER}" holds "${_QUORVIN_REFUSED_HELD}", one of ${QUORVIN_MARKER_REFUSED}, which cmd.exe reads as its own in start.cmd: make-medium.sh would not lay out its medium`
!endif
; At most what the launcher reads, with the terminating zero, from the registry.
!insertmacro _QuorvinLonger ${QUORVIN_MARKER_MAX_BYTES}
!ifdef _QUORVIN_LONGER
  !error `Quorvin.nsh: QUORVIN_MARKER "${QUORVIN_MARKER}" is longer than ${QUORVIN_MARKER_MAX_BYTES} bytes, more than the launcher reads from the registry: it would never match`
!endif
!undef _QUORVIN_T
!undef _QUORVIN_X
!undef _QUORVIN_S
!undef _QUORVIN_XS
!undef _QUORVIN_P
!undef _QUORVIN_N
!undef _QUORVIN_BIT
!undef /noerrors _QUORVIN_C
!undef /noerrors _QUORVIN_REST
!undef /noerrors _QUORVIN_HIVE
!undef /noerrors _QUORVIN_REFUSED_HELD
!undef /noerrors _QUORVIN_LONGER

; ---------------------------------------------------------------------------
; The hive that the mode gives. The launcher reads HKLM first and HKCU only
; when the HKLM key cannot be opened, so an installer writes one or the other.
!ifdef QUORVIN_PER_USER
  !define QUORVIN_ROOT HKCU
!else
  !define QUORVIN_ROOT HKLM
!endif
; What tools read from setup.exe alone. makensis writes version information
; only with a VIProductVersion, and takes that once: a script that sets its
; own defines QUORVIN_OWN_VIPRODUCTVERSION, and its standard keys (FileVersion
; and the like) are its business; otherwise this one stands in, and makensis's
; warning about the standard keys that it then lacks is of no use.
VIAddVersionKey ${QUORVIN_KEY_STRING} `${QUORVIN_KEY}`
VIAddVersionKey ${QUORVIN_VALUE_STRING} `${QUORVIN_VALUE}`
VIAddVersionKey ${QUORVIN_MARKER_STRING} `${QUORVIN_MARKER}`
!ifndef QUORVIN_OWN_VIPRODUCTVERSION
  ; makensis stops here with "VIProductVersion already defined!" when the
  ; script set its own before the include without saying so.
  VIProductVersion 0.0.0.0
  !pragma warning disable 9100
!endif

; The run, as QuorvinInit tells it: "hidden", "second" or "whole".
Var QuorvinRun
; 1 once the hidden run asked for the second run.
Var _QuorvinRestartAsked
Var _QuorvinA
Var _QuorvinB

; A script that lacks QuorvinInit or QuorvinDone makes a medium whose hidden
; run shows the wizard, or whose marker is never written; it stops the build
; instead. Each macro puts a global label (a label of the whole script), and
; refers to the other's, QuorvinInit through this function; makensis
; resolves every label once the whole script is read, even in a function
; that nothing calls, so the label that is missing stops it with its name:
; 'could not resolve label ".Quorvin.nsh_insert_QuorvinInit_in_.onInit"'.
; Neither call is ever made.
Function _QuorvinInitNeeded
  Goto +2
  Call :.Quorvin.nsh_insert_QuorvinInit_in_.onInit
FunctionEnd

; _QuorvinPlacedIn WHAT MACRO: stops the build unless the macro is inserted
; where it works: WHAT is "install" (an installer section or function) or
; "uninstall" (the uninstaller's).
!macro _QuorvinPlacedIn WHAT MACRO
  !ifdef __GLOBAL__
    !error "Quorvin.nsh: ${MACRO} goes in a section or a function, not at the top of the script"
  !endif
  !if "${WHAT}" == "install"
    !ifdef __UNINSTALL__
      !error "Quorvin.nsh: ${MACRO} goes in the installer, not in the uninstaller"
    !endif
  !else ifndef __UNINSTALL__
    !error "Quorvin.nsh: ${MACRO} goes in the uninstall section, not in the installer"
  !endif
!macroend

; In .onInit: sets $QuorvinRun and makes the hidden and the second run silent.
; With a newer marker installed (compared as numbers between dots, as
; 2026.06.01 is newer than 2026.03.14 and 2.10.0 than 2.9.0) it ends the run
; before anything changes, with status 0: the message says so in a whole run.
!macro QuorvinInit
  !if "${__FUNCTION__}" != ".onInit"
    !error "Quorvin.nsh: QuorvinInit goes in Function .onInit"
  !endif
  !ifndef _QUORVIN_INIT_PLACED
    !define _QUORVIN_INIT_PLACED
    Goto +3
    Call _QuorvinInitNeeded
    Call :.Quorvin.nsh_insert_QuorvinDone_at_the_end_of_the_install_section
    .Quorvin.nsh_insert_QuorvinInit_in_.onInit:
  !endif
  StrCpy $_QuorvinRestartAsked 0
  StrCpy $QuorvinRun "whole"
  ${GetParameters} $_QuorvinA
  ClearErrors
  ${GetOptions} $_QuorvinA "/h" $_QuorvinB
  ${IfNot} ${Errors}
  ${AndIf} $_QuorvinB == ""
    ; The launcher does not hide the installer: "/h" asks it to install
    ; without asking. (NSIS's own /S is not what the launcher passes.)
    StrCpy $QuorvinRun "hidden"
  ${ElseIf} $_QuorvinA == ""
    ; Nothing on the command line tells the second run from a start by hand:
    ; the request that the hidden run left does.
    SetRegView 32
    ClearErrors
    ReadRegDWORD $_QuorvinB ${QUORVIN_ROOT} `${QUORVIN_KEY}` "${QUORVIN_RESTART_VALUE}"
    SetRegView lastused
    ${IfNot} ${Errors}
    ${AndIf} $_QuorvinB = ${QUORVIN_RESTART_REQUEST}
      StrCpy $QuorvinRun "second"
    ${EndIf}
  ${EndIf}
  ${If} $QuorvinRun != "whole"
    SetSilent silent
  ${EndIf}

  ; No downgrade. (VersionCompare: 0 equal, 1 the first newer, 2 the second.)
  SetRegView 32
  ClearErrors
  ReadRegStr $_QuorvinB ${QUORVIN_ROOT} `${QUORVIN_KEY}` `${QUORVIN_VALUE}`
  SetRegView lastused
  ${IfNot} ${Errors}
  ${AndIf} $_QuorvinB != ""
    ${VersionCompare} $_QuorvinB `${QUORVIN_MARKER}` $_QuorvinA
    ${If} $_QuorvinA = 1
      MessageBox MB_OK|MB_ICONINFORMATION "$(^Name) $_QuorvinB is installed, newer than this medium's ${QUORVIN_MARKER}; nothing was changed." /SD IDOK
      SetErrorLevel 0
      Quit
    ${EndIf}
  ${EndIf}
  ClearErrors
!macroend

; In the hidden run: asks the launcher for the second run, which QuorvinDone
; then records in place of the marker. In any other run it does nothing: no
; launcher waits to start a third.
!macro QuorvinRequestRestart
  !insertmacro _QuorvinPlacedIn install QuorvinRequestRestart
  ${If} $QuorvinRun == "hidden"
    StrCpy $_QuorvinRestartAsked 1
  ${EndIf}
!macroend

; At the end of the install section, once the installation is complete: the
; marker as REG_SZ and Restart deleted; after QuorvinRequestRestart, the marker
; deleted (until the second run, this is not the medium's version) and Restart
; as REG_DWORD 1. When the key cannot be written, the run fails: status 2, a
; message in a whole run, and the install section ends here.
!macro QuorvinDone
  !insertmacro _QuorvinPlacedIn install QuorvinDone
  !ifndef _QUORVIN_DONE_PLACED
    !define _QUORVIN_DONE_PLACED
    .Quorvin.nsh_insert_QuorvinDone_at_the_end_of_the_install_section:
  !endif
  SetRegView 32
  ; Setting and deleting values take the same access, so a write that
  ; succeeds tells that the deletion beside it did too.
  ${If} $_QuorvinRestartAsked = 1
    DeleteRegValue ${QUORVIN_ROOT} `${QUORVIN_KEY}` `${QUORVIN_VALUE}`
    ClearErrors
    WriteRegDWORD ${QUORVIN_ROOT} `${QUORVIN_KEY}` "${QUORVIN_RESTART_VALUE}" ${QUORVIN_RESTART_REQUEST}
  ${Else}
    ClearErrors
    WriteRegStr ${QUORVIN_ROOT} `${QUORVIN_KEY}` `${QUORVIN_VALUE}` `${QUORVIN_MARKER}`
    ${IfNot} ${Errors}
      ; Left at 1, every later start from another medium would run the
      ; installer twice.
      DeleteRegValue ${QUORVIN_ROOT} `${QUORVIN_KEY}` "${QUORVIN_RESTART_VALUE}"
      ClearErrors
    ${Else}
      SetErrors
    ${EndIf}
  ${EndIf}
  SetRegView lastused
  ${If} ${Errors}
    SetErrorLevel 2
    MessageBox MB_OK|MB_ICONSTOP `$(^Name) could not write ${QUORVIN_ROOT}\${QUORVIN_KEY}, so the installation is not complete.` /SD IDOK
    Abort `Could not write ${QUORVIN_ROOT}\${QUORVIN_KEY}.`
  ${EndIf}
!macroend

; In the uninstall section, after the script's own values under the key are
; gone: deletes the marker and Restart, then the key once it holds nothing,
; and the vendor's key above it (Software\VENDOR of Software\VENDOR\PRODUCT)
; once no other product is left there. A key left behind, even an empty one,
; would hide the current user's key from the launcher.
!macro QuorvinRemove
  !insertmacro _QuorvinPlacedIn uninstall QuorvinRemove
  SetRegView 32
  DeleteRegValue ${QUORVIN_ROOT} `${QUORVIN_KEY}` `${QUORVIN_VALUE}`
  DeleteRegValue ${QUORVIN_ROOT} `${QUORVIN_KEY}` "${QUORVIN_RESTART_VALUE}"
  DeleteRegKey /ifnosubkeys /ifnovalues ${QUORVIN_ROOT} `${QUORVIN_KEY}`
  ${GetParent} `${QUORVIN_KEY}` $_QuorvinA
  ${If} $_QuorvinA != ""
  ${AndIf} $_QuorvinA != "Software"
    DeleteRegKey /ifnosubkeys /ifnovalues ${QUORVIN_ROOT} $_QuorvinA
  ${EndIf}
  SetRegView lastused
  ClearErrors
!macroend

!endif
