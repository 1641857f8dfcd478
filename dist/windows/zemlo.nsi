; The per-user installer of Zemlo GUI for 64-bit Windows, made by makensis from `make windows`
; (CMakeLists.txt beside this file). makensis is given on its command line:
;   VERSION  the product version X.Y.Z (the one the program prints; CMake's project version)
;   PROGRAM  the ZemloGUI.exe to install
;   OUTFILE  the installer to write
; It installs for the current user only, without administrator rights: the program in
; %LOCALAPPDATA%\Programs\Zemlo GUI, an entry in the user's Start menu, the .zmp file type and
; the entry in Installed apps, all below the user's own folders and HKEY_CURRENT_USER. The
; uninstaller removes exactly these. The settings and logs the program writes while it is used
; are the user's and stay.
Unicode true
; A 64-bit installer for the 64-bit program (makensis makes a 32-bit one unless told).
Target amd64-unicode

!ifndef VERSION | PROGRAM | OUTFILE
  !error "makensis needs -DVERSION=X.Y.Z -DPROGRAM=<ZemloGUI.exe> -DOUTFILE=<setup.exe>"
!endif

!define PRODUCT "Zemlo GUI"
!define EXE "ZemloGUI.exe"
!define UNINSTALLER "Uninstall.exe"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; The file type: .zmp names the class, the class says what opening a profile does.
!define EXT_KEY "Software\Classes\.zmp"
!define CLASS "Zemlo.Profile"
!define CLASS_KEY "Software\Classes\${CLASS}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; SHCNE_ASSOCCHANGED with SHCNF_IDLIST: Explorer reads the file types again.
!define NOTIFY_ASSOCIATIONS "shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An update goes where the last install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
SetCompressor /SOLID lzma
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=0 "LegalCopyright" "Zemlo developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Zemlo GUI"
  SetOutPath "$INSTDIR"
  File "/oname=${EXE}" "${PROGRAM}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 SW_SHOWNORMAL "" \
    "Compare two folders and make the destination follow the source"

  ; Opening a profile hands it to the program, the way `ZemloGUI.exe profile.zmp` is run.
  WriteRegStr HKCU "${EXT_KEY}" "" "${CLASS}"
  WriteRegStr HKCU "${CLASS_KEY}" "" "Zemlo profile"
  WriteRegStr HKCU "${CLASS_KEY}\DefaultIcon" "" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${CLASS_KEY}\shell\open\command" "" '"$INSTDIR\${EXE}" --window "%1"'
  System::Call "${NOTIFY_ASSOCIATIONS}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Zemlo developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when empty: a folder the user chose may hold files of their own.
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"

  ; .zmp goes only while it still names this program's class (another program may have taken the
  ; file type since), and its key only when nothing else is left in it.
  ReadRegStr $0 HKCU "${EXT_KEY}" ""
  StrCmp $0 "${CLASS}" 0 +2
    DeleteRegValue HKCU "${EXT_KEY}" ""
  DeleteRegKey /ifempty HKCU "${EXT_KEY}"
  DeleteRegKey HKCU "${CLASS_KEY}"
  System::Call "${NOTIFY_ASSOCIATIONS}"

  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
