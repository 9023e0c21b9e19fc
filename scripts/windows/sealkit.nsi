; The Windows installer: sealkit.exe and sealkit-pgp.exe into the 64-bit
; Program Files, with an uninstaller listed among the installed programs.
; PATH is left alone: a mail reader names the program by its full path.
; Each user's configuration is kept in %APPDATA%\sealkit, which the
; uninstaller leaves, as it leaves any file it did not install.
;
; Built by scripts/package-windows.sh, which defines VERSION, STAGE (the
; folder holding the files), SIZE_KB and OUTFILE.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\SEALKIT"

Name "SEALKIT ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\SEALKIT"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; The 64-bit view of the registry, where Windows lists 64-bit programs.
Function .onInit
  SetRegView 64
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "SEALKIT"
  SetOutPath "$INSTDIR"
  File "${STAGE}/sealkit.exe"
  File "${STAGE}/sealkit-pgp.exe"
  File "${STAGE}/README-Windows.txt"
  File "${STAGE}/MANUAL.txt"
  File "${STAGE}/WINDOWS.txt"
  File "${STAGE}/LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "SEALKIT ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The SEALKIT developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\sealkit.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\sealkit.exe"
  Delete "$INSTDIR\sealkit-pgp.exe"
  Delete "$INSTDIR\README-Windows.txt"
  Delete "$INSTDIR\MANUAL.txt"
  Delete "$INSTDIR\WINDOWS.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: a file the user put there stays.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
