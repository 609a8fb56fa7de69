; Per-user installer of the Windows program (no administrator rights).
; Defined by stage.sh: NAME (folder and registry name), TITLE (what the user
; reads), VERSION, STAGE (the laid-out program folder), OUTFILE.
;
; The program keeps its settings, records and (by default) its workbook in its
; own folder, so the folder is the user's: %LOCALAPPDATA%\Programs\${NAME}.
; A reinstall and the uninstaller leave the workbook, the settings, the logs
; and the record files where they are; the demo deck is put there only when
; there is no workbook yet.
Unicode true
; 64-bit like the program: it runs where the program runs (and under wine64).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

Name "${TITLE}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
InstallDirRegKey HKCU "Software\${NAME}" "InstallDir"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${NAME}"
!define PROGID "${NAME}.Workbook"

!include "MUI2.nsh"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Program"
  SetOutPath "$INSTDIR"
  ; The program and what it loads: replaced on every install.
  SetOverwrite on
  File "${STAGE}\rodevezore.exe"
  File "${STAGE}\*.dll"
  File "${STAGE}\qt.conf"
  SetOutPath "$INSTDIR\platforms"
  File "${STAGE}\platforms\*.dll"
  SetOutPath "$INSTDIR\imageformats"
  File "${STAGE}\imageformats\*.dll"
  SetOutPath "$INSTDIR\styles"
  File "${STAGE}\styles\*.dll"
  SetOutPath "$INSTDIR\translations"
  File "${STAGE}\translations\*.qm"

  ; The notices of the bundled libraries (licenses\README.txt lists them).
  SetOutPath "$INSTDIR\licenses"
  File "${STAGE}\licenses\*.txt"

  ; The demo deck and its pictures: never over what is there.
  SetOverwrite off
  SetOutPath "$INSTDIR"
  File "${STAGE}\RodevEzore.xlsx"
  SetOutPath "$INSTDIR\images"
  File "${STAGE}\images\*.*"
  SetOverwrite on

  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${TITLE}.lnk" "$INSTDIR\rodevezore.exe" "" "$INSTDIR\rodevezore.exe" 0

  WriteRegStr HKCU "Software\${NAME}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${TITLE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "RodevEzore"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\rodevezore.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; "Open with" for .xlsx: listed among the programs, never made the default.
  WriteRegStr HKCU "Software\Classes\${PROGID}" "" "${TITLE} の問題集"
  WriteRegStr HKCU "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\rodevezore.exe,0"
  WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open" "FriendlyAppName" "${TITLE}"
  WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\rodevezore.exe" --excel "%1"'
  WriteRegStr HKCU "Software\Classes\.xlsx\OpenWithProgids" "${PROGID}" ""
  WriteRegStr HKCU "Software\Classes\Applications\rodevezore.exe" "FriendlyAppName" "${TITLE}"
SectionEnd

Section "Uninstall"
  ; Only what the installer put there; the workbook, the pictures, the
  ; settings file, logs\ and the record files stay.
  Delete "$INSTDIR\rodevezore.exe"
  Delete "$INSTDIR\*.dll"
  Delete "$INSTDIR\qt.conf"
  RMDir /r "$INSTDIR\platforms"
  RMDir /r "$INSTDIR\imageformats"
  RMDir /r "$INSTDIR\styles"
  RMDir /r "$INSTDIR\translations"
  RMDir /r "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${TITLE}.lnk"

  DeleteRegValue HKCU "Software\Classes\.xlsx\OpenWithProgids" "${PROGID}"
  DeleteRegKey HKCU "Software\Classes\${PROGID}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\${NAME}"
SectionEnd
