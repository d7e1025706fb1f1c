; The Windows installer of Dravo (NSIS 3, 64-bit). Built by scripts/package-windows:
;   makensis -DVERSION=0.1.0 -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe> deploy/dravo.nsi
;
; Installs dravo.exe and dravo-settings.exe into Program Files\Dravo, registers the event source
; "Dravo" of the Application log, and runs Dravo in the way chosen on the page "How should Dravo
; run?" (silently: /S /SERVICE or /S /LOGON; without either, the way an earlier install chose,
; else log-on):
;   service  the Windows service Dravo (dravo.exe --install-service ""), under LocalService,
;            with its journal, status file and log in %ProgramData%\Dravo;
;   log-on   the window agent at log-on of every user (HKLM ...\Run), with its journal, status
;            file and log in %ProgramData%\Dravo, which every user may write for this.
; An upgrade stops what runs (the service, the windows), replaces the files and starts it again.
; The uninstaller stops and deletes the service and removes what the installer put there and
; nothing else: Settings.kbx, the journal and the logs stay. "/S" uninstalls silently.
; The Start menu gets "Dravo settings" (dravo-settings.exe's window on the agent's Settings.kbx),
; and the last page offers to open that window at once (not when silent).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!ifndef VERSION
  !error "VERSION is not defined (-DVERSION=x.y.z)"
!endif
!ifndef STAGE
  !error "STAGE is not defined (-DSTAGE=folder with dravo.exe and dravo-settings.exe)"
!endif
!ifndef OUTFILE
  !define OUTFILE "dravo-setup-${VERSION}.exe"
!endif

!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "nsDialogs.nsh"
!include "WinMessages.nsh"
!include "x64.nsh"

!define PRODUCT "Dravo"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Dravo"
!define WINDOW_CLASS "DravoStatusWindow"
!define SERVICE_KEY "SYSTEM\CurrentControlSet\Services\Dravo"
!define EVENTLOG_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\Dravo"

Var Mode          ; "service" or "logon"
Var ServiceChoice ; the page's two radio buttons
Var LogonChoice
Var Restart       ; 1 when a window agent ran before the upgrade
Var SetUpNow      ; the last page's check box

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "LegalCopyright" ""

Page directory
Page custom ModePage ModePageLeave
Page instfiles
Page custom FinishPage FinishPageLeave
UninstPage uninstConfirm
UninstPage instfiles

; Closes every running Dravo window, as its close button does, so that its files can be
; replaced or removed. (A Dravo started with --headless has no window; stop it first.)
!macro CloseRunningDravo
  StrCpy $1 0
  ${Do}
    FindWindow $0 "${WINDOW_CLASS}" ""
    ${If} $0 == 0
      ${Break}
    ${EndIf}
    StrCpy $Restart 1
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    Sleep 500
    IntOp $1 $1 + 1
  ${LoopUntil} $1 >= 10
!macroend

; Stops the service Dravo, if it is installed, and waits until it has ended its tick.
!macro StopDravoService
  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
  ${If} $0 != ""
    nsExec::ExecToLog '"$SYSDIR\net.exe" stop Dravo'
    Pop $0
  ${EndIf}
!macroend

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "Dravo needs 64-bit Windows."
    Abort
  ${EndIf}
  SetRegView 64
  ; $APPDATA is then %ProgramData%, $SMPROGRAMS the Start menu of every user.
  SetShellVarContext all
  StrCpy $Restart 0
  ReadRegStr $Mode HKLM "${UNINSTALL_KEY}" "Mode"
  ${If} $Mode != "service"
    StrCpy $Mode "logon"
  ${EndIf}
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/SERVICE" $1
  ${IfNot} ${Errors}
    StrCpy $Mode "service"
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/LOGON" $1
  ${IfNot} ${Errors}
    StrCpy $Mode "logon"
  ${EndIf}
FunctionEnd

Function ModePage
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 12u "How should Dravo run on this computer?"
  Pop $0
  ${NSD_CreateRadioButton} 0 20u 100% 12u "As a Windows service"
  Pop $ServiceChoice
  ${NSD_CreateLabel} 12u 33u -12u 20u "Runs without anyone logged on, also after a restart at night; no window."
  Pop $0
  ${NSD_CreateRadioButton} 0 60u 100% 12u "At log-on of every user, with its status window"
  Pop $LogonChoice
  ${NSD_CreateLabel} 12u 73u -12u 20u "Starts for each user who logs on; only one agent works at a time."
  Pop $0
  ${If} $Mode == "service"
    ${NSD_Check} $ServiceChoice
  ${Else}
    ${NSD_Check} $LogonChoice
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function ModePageLeave
  ${NSD_GetState} $ServiceChoice $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $Mode "service"
  ${Else}
    StrCpy $Mode "logon"
  ${EndIf}
FunctionEnd

; The last page: the settings window, to set up the database connection before the agent's
; first tick finds no settings.
Function FinishPage
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 24u "Dravo is installed. It reads its database connection from Settings.kbx; the window $\"Dravo settings$\" (also in the Start menu) edits and tests it."
  Pop $0
  ${NSD_CreateCheckBox} 0 32u 100% 12u "Set up the database connection now"
  Pop $SetUpNow
  ${NSD_Check} $SetUpNow
  GetDlgItem $0 $HWNDPARENT 1
  SendMessage $0 ${WM_SETTEXT} 0 "STR:Finish"
  GetDlgItem $0 $HWNDPARENT 3
  EnableWindow $0 0
  nsDialogs::Show
FunctionEnd

Function FinishPageLeave
  ${NSD_GetState} $SetUpNow $0
  ${If} $0 == ${BST_CHECKED}
    Exec '"$INSTDIR\dravo-settings.exe"'
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; The agent's options in log-on mode: one state folder for every user, so that the answers of
; one user's agent are found by the next. The log is rotated at 10 MB with five files at most
; (the defaults of --log-max-size and --log-files), so it never fills the disk.
!define LOGON_ARGS '--state-dir "$APPDATA\${PRODUCT}" --status-file "$APPDATA\${PRODUCT}\status\status.json" --log-file "$APPDATA\${PRODUCT}\dravo.log"'

Function InstallService
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
  ${If} $0 != ""
    ; An upgrade: the service keeps its command line (options such as --ca-file given to
    ; --install-service) and starts again on the new files.
    nsExec::ExecToLog '"$SYSDIR\net.exe" start Dravo'
    Pop $0
    Return
  ${EndIf}
  ; Creates %ProgramData%\Dravo with the service's rights, registers the service and starts it.
  nsExec::ExecToLog '"$INSTDIR\dravo.exe" --install-service ""'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_ICONSTOP "The service Dravo could not be installed (see the details)." /SD IDOK
    SetErrorLevel 2
  ${EndIf}
FunctionEnd

Function InstallAtLogon
  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
  ${If} $0 != ""
    nsExec::ExecToLog '"$INSTDIR\dravo.exe" --uninstall-service ""'
    Pop $0
  ${EndIf}
  ; Every user's agent writes the one journal, status file and log.
  CreateDirectory "$APPDATA\${PRODUCT}\status"
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$APPDATA\${PRODUCT}" /grant *S-1-5-32-545:(OI)(CI)M'
  Pop $0
  WriteRegStr HKLM "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\dravo.exe" ${LOGON_ARGS}'
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\dravo.exe" '${LOGON_ARGS}'
  ${If} $Restart == 1
    Exec '"$INSTDIR\dravo.exe" ${LOGON_ARGS}'
  ${EndIf}
FunctionEnd

Section "Dravo"
  !insertmacro StopDravoService
  !insertmacro CloseRunningDravo
  SetOutPath "$INSTDIR"
  File "${STAGE}\dravo.exe"
  File "${STAGE}\dravo-settings.exe"
  File "${STAGE}\README.md"
  File "${STAGE}\sqlserver-indexes.sql"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The event source of the Application log, its texts in dravo.exe's message table.
  WriteRegExpandStr HKLM "${EVENTLOG_KEY}" "EventMessageFile" "$INSTDIR\dravo.exe"
  WriteRegDWORD HKLM "${EVENTLOG_KEY}" "TypesSupported" 7

  ; What an earlier version set up for the installing user alone.
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  SetShellVarContext all

  ${If} $Mode == "service"
    Call InstallService
  ${Else}
    Call InstallAtLogon
  ${EndIf}

  ; The settings window, in either mode.
  CreateShortcut "$SMPROGRAMS\${PRODUCT} settings.lnk" "$INSTDIR\dravo-settings.exe" "" \
      "$INSTDIR\dravo-settings.exe" 0 SW_SHOWNORMAL "" "Edit and test Dravo's database connection"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\dravo.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Mode" $Mode
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
  ${If} $0 != ""
    nsExec::ExecToLog '"$INSTDIR\dravo.exe" --uninstall-service ""'
    Pop $0
  ${EndIf}
  !insertmacro CloseRunningDravo
  Delete /REBOOTOK "$INSTDIR\dravo.exe"
  Delete /REBOOTOK "$INSTDIR\dravo-settings.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\sqlserver-indexes.sql"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: a folder that holds Settings.kbx (or a journal or log kept there) stays.
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT} settings.lnk"
  DeleteRegValue HKLM "${RUN_KEY}" "${PRODUCT}"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKLM "${EVENTLOG_KEY}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
