; Per-user installer of the Windows program (no administrator rights).
; Defined by stage.sh: NAME (folder and registry name), TITLE (what the user
; reads: the Linux menu entry's name), OLD_TITLE (the name earlier installers
; gave the shortcut), VERSION, VERSION4 (VERSION as four numbers), ICON,
; STAGE (the laid-out program folder), OUTFILE.
;
; The program keeps its settings, records and (by default) its workbook in its
; own folder, so the folder is the user's: %LOCALAPPDATA%\Programs\${NAME}.
; A reinstall and the uninstaller leave the workbook, the settings, the logs
; and the record files where they are; the demo deck is put there only when
; there is no workbook yet.
;
; Neither replaces nor removes anything while the program runs (Windows keeps
; its exe and DLLs from being written): the user is asked to close it, and a
; silent run (/S) ends with exit code 2, changing nothing.
;
; Every registry key is the edition's own (NAME, PROGID); the one they share,
; .xlsx\OpenWithProgids, gets a value per edition and goes when it is empty.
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
; Written by earlier installers of both editions alike (it is named after the
; exe) and never removed; the exe's version information names each edition now.
!define OLD_SHARED_APP_KEY "Software\Classes\Applications\rodevezore.exe"
; The exit code of a run that stopped because the program was running.
!define EXIT_IN_USE 2

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!include "MUI2.nsh"
!include "FileFunc.nsh"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!define MUI_UNCONFIRMPAGE_TEXT_TOP "問題集のブック（RodevEzore.xlsx）、画像、設定と学習の記録（logs フォルダーなど）は削除されず、このフォルダーに残ります。不要になったら、アンインストールの後でフォルダーごと削除してください。"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "ProductName" "${TITLE}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "FileDescription" "${TITLE} のセットアップ"
VIAddVersionKey /LANG=${LANG_JAPANESE} "CompanyName" "RodevEzore"
VIAddVersionKey /LANG=${LANG_JAPANESE} "LegalCopyright" "© 2026 The RodevEzore developers"
VIAddVersionKey /LANG=${LANG_JAPANESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_JAPANESE} "ProductVersion" "${VERSION}"

; The first of the program's files in $INSTDIR that cannot be opened for
; writing, in $R0 ("" when none): what a running program holds (its exe and
; the DLLs and plugins it loaded), which an install could not replace.
!macro DEFINE_FILE_IN_USE un
; One folder: $R6 (below $INSTDIR, with its backslash; "" for $INSTDIR
; itself), the files matching $R3.
Function ${un}FirstFileInUseIn
  FindFirst $R1 $R2 "$INSTDIR\$R6$R3"
  next_file:
    StrCmp $R2 "" done
    ; A read-only file is no sign of the program: it is replaced like any.
    ${GetFileAttributes} "$INSTDIR\$R6$R2" "READONLY" $R7
    StrCmp $R7 1 0 +2
      SetFileAttributes "$INSTDIR\$R6$R2" NORMAL
    ClearErrors
    FileOpen $R4 "$INSTDIR\$R6$R2" a
    IfErrors 0 +3
      StrCpy $R0 "$INSTDIR\$R6$R2"
      Goto done
    FileClose $R4
    FindNext $R1 $R2
    Goto next_file
  done:
  FindClose $R1
FunctionEnd

Function ${un}FirstFileInUse
  StrCpy $R0 ""
  !insertmacro FILES_IN_USE_OF "${un}" "" "rodevezore.exe"
  !insertmacro FILES_IN_USE_OF "${un}" "" "*.dll"
  !insertmacro FILES_IN_USE_OF "${un}" "platforms\" "*.dll"
  !insertmacro FILES_IN_USE_OF "${un}" "imageformats\" "*.dll"
  !insertmacro FILES_IN_USE_OF "${un}" "styles\" "*.dll"
FunctionEnd
!macroend
!macro FILES_IN_USE_OF un folder pattern
  StrCmp $R0 "" 0 +4
  StrCpy $R6 "${folder}"
  StrCpy $R3 "${pattern}"
  Call ${un}FirstFileInUseIn
!macroend
!insertmacro DEFINE_FILE_IN_USE ""
!insertmacro DEFINE_FILE_IN_USE "un."

; Asks the user to close the program until none of its files is in use. A
; cancel, and a silent run at once, end the run with EXIT_IN_USE before
; anything is changed. Labels start with `id`.
!macro WAIT_UNTIL_PROGRAM_CLOSED un id doing
  ${id}_check:
  Call ${un}FirstFileInUse
  StrCmp $R0 "" ${id}_closed
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${TITLE} が起動しているため、${doing}できません。$\r$\n$\r$\nプログラムを終了してから「再試行」を押してください。「キャンセル」を押すと${doing}を中止します。$\r$\n$\r$\n（使用中のファイル: $R0）" /SD IDCANCEL IDRETRY ${id}_check
  SetErrorLevel ${EXIT_IN_USE}
  Abort "${TITLE} が起動しているため、${doing}を中止しました。"
  ${id}_closed:
!macroend

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Program"
  SetOutPath "$INSTDIR"
  copy:
  !insertmacro WAIT_UNTIL_PROGRAM_CLOSED "" in_use "インストール"
  ; The program and what it loads: replaced on every install. A file that
  ; cannot be written (the program was started meanwhile) is a failure.
  ClearErrors
  SetOverwrite try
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
  IfErrors 0 copied
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${TITLE} のファイルを置き換えられませんでした（プログラムが起動された可能性があります）。$\r$\n$\r$\nプログラムを終了してから「再試行」を押してください。「キャンセル」を押すとインストールを中止します。その場合は、もう一度インストールしてください。" /SD IDCANCEL IDRETRY copy
    SetErrorLevel ${EXIT_IN_USE}
    Abort "${TITLE} のファイルを置き換えられなかったため、インストールを中止しました。"
  copied:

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
  Delete "$SMPROGRAMS\${OLD_TITLE}.lnk"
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
  SectionGetSize 0 $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; "Open with" for .xlsx: listed among the programs, never made the default.
  WriteRegStr HKCU "Software\Classes\${PROGID}" "" "${TITLE} の問題集"
  WriteRegStr HKCU "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\rodevezore.exe,0"
  WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open" "FriendlyAppName" "${TITLE}"
  WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\rodevezore.exe" --excel "%1"'
  WriteRegStr HKCU "Software\Classes\.xlsx\OpenWithProgids" "${PROGID}" ""
  DeleteRegKey HKCU "${OLD_SHARED_APP_KEY}"
SectionEnd

Section "Uninstall"
  !insertmacro WAIT_UNTIL_PROGRAM_CLOSED "un." in_use "アンインストール"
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
  ; The program's lock of its folder holds nothing of the user's.
  Delete "$INSTDIR\RodevEzore.lock"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${TITLE}.lnk"

  DeleteRegValue HKCU "Software\Classes\.xlsx\OpenWithProgids" "${PROGID}"
  ; Other programs' values and keys stay.
  DeleteRegKey /ifempty /ifnovalues HKCU "Software\Classes\.xlsx\OpenWithProgids"
  DeleteRegKey /ifempty /ifnovalues HKCU "Software\Classes\.xlsx"
  DeleteRegKey HKCU "${OLD_SHARED_APP_KEY}"
  DeleteRegKey HKCU "Software\Classes\${PROGID}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\${NAME}"
SectionEnd
