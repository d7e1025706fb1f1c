; The Windows installer of Dravo (NSIS 3, 64-bit). Built by scripts/package-windows:
;   makensis -DVERSION=0.1.0 -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe> deploy/dravo.nsi
;
; Installs dravo.exe and dravo-settings.exe into Program Files\Dravo, starts Dravo at log-on
; for the installing user (HKCU ...\Run) with its log and answer journal in that user's
; %LOCALAPPDATA%\Dravo, and adds an uninstaller. The uninstaller removes what the installer put
; there and nothing else: Settings.kbx, the journal and the logs stay. "/S" installs and
; uninstalls silently.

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

!include "LogicLib.nsh"
!include "WinMessages.nsh"
!include "x64.nsh"

!define PRODUCT "Dravo"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Dravo"
!define WINDOW_CLASS "DravoStatusWindow"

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
Page instfiles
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
    SendMessage $0 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    Sleep 500
    IntOp $1 $1 + 1
  ${LoopUntil} $1 >= 10
!macroend

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "Dravo needs 64-bit Windows."
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Dravo"
  !insertmacro CloseRunningDravo
  SetOutPath "$INSTDIR"
  File "${STAGE}\dravo.exe"
  File "${STAGE}\dravo-settings.exe"
  File "${STAGE}\README.md"
  File "${STAGE}\sqlserver-indexes.sql"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The log and the answer journal of the installing user; Program Files is not theirs to write.
  ; The log is rotated at 10 MB with five files at most (the defaults of --log-max-size and
  ; --log-files), so it never fills the disk.
  CreateDirectory "$LOCALAPPDATA\${PRODUCT}"
  StrCpy $0 '"$INSTDIR\dravo.exe" --state-dir "$LOCALAPPDATA\${PRODUCT}" --log-file "$LOCALAPPDATA\${PRODUCT}\dravo.log"'
  WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" $0
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\dravo.exe" '--state-dir "$LOCALAPPDATA\${PRODUCT}" --log-file "$LOCALAPPDATA\${PRODUCT}\dravo.log"'

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\dravo.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  !insertmacro CloseRunningDravo
  Delete /REBOOTOK "$INSTDIR\dravo.exe"
  Delete /REBOOTOK "$INSTDIR\dravo-settings.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\sqlserver-indexes.sql"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: a folder that holds Settings.kbx (or a journal or log kept there) stays.
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
