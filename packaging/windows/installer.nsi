; Installer of the K-line tester for Windows x64, built by scripts/windows:
;   makensis -DSTAGE=<unpacked zip folder> -DOUTFILE=<setup.exe> -DVERSION=<x.y> installer.nsi
; A per-user install (no administrator rights): the program folder under
; %LOCALAPPDATA%\Programs, a Start menu entry and an uninstaller. The tester
; itself writes nothing anywhere, so removing the folder removes it all.
; A 64-bit installer: the program is 64-bit, and so runs where the installer does.
Target amd64-unicode
SetCompressor /SOLID lzma

!define APP "K-line tester"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kline-tester"

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel user

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
  SetOutPath "$INSTDIR"
  File /r "${STAGE}/*"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\kline-tester.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${APP}.lnk"
  ; Only what the installer put there: a command file the operator saved in
  ; the folder stays, and so does the folder then.
  Delete "$INSTDIR\kline-tester.exe"
  Delete "$INSTDIR\OBD2.ecu"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\*.dll"
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\styles"
  RMDir /r "$INSTDIR\licences"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
