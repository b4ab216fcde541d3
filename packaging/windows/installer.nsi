; SPDX-License-Identifier: MIT
; The Windows installer: the VST 3 bundle for all users, the factory presets
; in the all-users preset folder, and an uninstaller registered in Apps and
; Features that removes exactly what was put down.
;
; Built by packaging/windows/make-installer.sh, which defines:
;   VERSION VENDOR VENDOR_URL PRODUCT MODULE   the product's facts
;   FROM        a folder holding bundle\, presets\ and LICENSE.txt
;   FILES       an include of the install lines (SetOutPath and File)
;   UNFILES     an include of the uninstall lines (Delete and RMDir)
;   SIZE_KB     the installed size, for Apps and Features
;   CLAP        (if defined) FILES puts the CLAP plug-in into $COMMONFILES64\CLAP
;   OUTFILE     the installer to write
;
; The installer is a 64-bit program (the amd64 stub): 32-bit Windows cannot
; start it at all, and on 64-bit Windows $COMMONFILES64 and the registry are
; the native ones, with no WOW64 redirection to step around.
;
; An upgrade runs the uninstaller of the version already installed, silently
; and in place, before anything is copied, so that no file of the old
; version survives that the new one does not have.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestSupportedOS all
XPStyle on

!include MUI2.nsh
!include LogicLib.nsh
!include x64.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${MODULE}"
; The uninstaller's own folder, outside the folders hosts scan.
!define UNINSTALL_DIR "$PROGRAMFILES64\${VENDOR}\${MODULE}"

Name "${PRODUCT}"
Caption "${PRODUCT} ${VERSION} (VST 3) Setup"
BrandingText "${VENDOR}"
OutFile "${OUTFILE}"
InstallDir "$COMMONFILES64\VST3"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${VENDOR}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} installer"
VIAddVersionKey /LANG=1033 "LegalCopyright" "MIT licence, see LICENSE.txt"

!insertmacro MUI_PAGE_LICENSE "${FROM}\LICENSE.txt"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ; Also caught by the loader, which cannot start a 64-bit program on a
  ; 32-bit system; this says why on a system that could (a 32-bit view).
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  SetShellVarContext all
  SetRegView 64
FunctionEnd

Function un.onInit
  SetShellVarContext all
  SetRegView 64
FunctionEnd

; The shared roots are removed on uninstall only when this installer made
; them (and only if they are empty by then); the answer is kept in the
; uninstall key.
!macro RememberCreated VALUE FOLDER
  ${IfNot} ${FileExists} "${FOLDER}\*.*"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "${VALUE}" 1
  ${EndIf}
!macroend
!macro RemoveIfCreated VALUE FOLDER
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "${VALUE}"
  ${If} $0 = 1
    RMDir "${FOLDER}"
  ${EndIf}
!macroend

Section "Install"
  ; An older (or the same) version first leaves through its own uninstaller.
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "UninstallDir"
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0\uninstall.exe"
    ; What the old uninstaller cannot finish (its own file, its folders) is
    ; done here, so that the folders are seen below as before the old install.
    ReadRegDWORD $2 HKLM "${UNINSTALL_KEY}" "CreatedVendorDir"
    ; _?= runs it in place and waits for it; it cannot delete its own file.
    ExecWait '"$0\uninstall.exe" /S _?=$0' $1
    Delete "$0\uninstall.exe"
    RMDir "$0"
    ${If} $2 = 1
      RMDir "$PROGRAMFILES64\${VENDOR}"
    ${EndIf}
  ${EndIf}

  !insertmacro RememberCreated CreatedVST3 "$COMMONFILES64\VST3"
  !insertmacro RememberCreated CreatedPresetRoot "$APPDATA\VST3 Presets"
  !insertmacro RememberCreated CreatedPresetVendor "$APPDATA\VST3 Presets\${VENDOR}"
  !insertmacro RememberCreated CreatedVendorDir "$PROGRAMFILES64\${VENDOR}"
!ifdef CLAP
  !insertmacro RememberCreated CreatedCLAP "$COMMONFILES64\CLAP"
!endif

  !include "${FILES}"

  SetOutPath "${UNINSTALL_DIR}"
  WriteUninstaller "${UNINSTALL_DIR}\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} (VST 3)"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${VENDOR}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${VENDOR_URL}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$COMMONFILES64\VST3\${MODULE}.vst3"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallDir" "${UNINSTALL_DIR}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"${UNINSTALL_DIR}\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"${UNINSTALL_DIR}\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; --- a module file in use -------------------------------------------------------
; A host that has the plug-in open holds its module file as an image in use:
; Windows refuses to delete it, but lets it be renamed. Left where it is, it
; would outlive the Apps and Features entry with nothing to remove it by. So
; each module file is freed before anything else is removed: deleted when
; nothing holds it; otherwise the user closes the host and retries, keeps the
; plug-in installed (the entry stays, nothing is removed), or has the file
; moved aside into %TEMP% and removed at the next restart, as Windows
; installers do. A silent uninstall takes the restart; when the file cannot
; be moved aside (%TEMP% on another volume), it keeps the plug-in installed
; and ends with status 2. The uninstall ends with 3010 (done, restart
; pending) when a file waits for the restart.
Function un.FreeModuleFile  ; $R0: the module file
  ${IfNot} ${FileExists} "$R0"
    Return
  ${EndIf}
  retry:
  Delete "$R0"
  ${IfNot} ${FileExists} "$R0"
    Return
  ${EndIf}
  MessageBox MB_ABORTRETRYIGNORE|MB_ICONEXCLAMATION \
    "$R0 is in use: a program (a DAW or another host) has ${PRODUCT} open.$\n$\nClose that program and choose Retry. Ignore removes the file at the next restart; Abort keeps ${PRODUCT} installed." \
    /SD IDIGNORE IDRETRY retry IDIGNORE later
  Goto keep
  later:
  GetTempFileName $R1
  Delete "$R1"
  Rename "$R0" "$R1"
  ${If} ${FileExists} "$R0"
    Delete "$R1"  ; no copy left behind where a move became one (wine across volumes)
    MessageBox MB_RETRYCANCEL|MB_ICONSTOP \
      "$R0 is in use and cannot be moved aside to be removed at the next restart.$\n$\nClose the program that has ${PRODUCT} open and choose Retry; Cancel keeps ${PRODUCT} installed." \
      /SD IDCANCEL IDRETRY retry
    Goto keep
  ${EndIf}
  Delete /REBOOTOK "$R1"
  DetailPrint "$R0 is in use: moved to $R1, which goes at the next restart"
  Return
  keep:
  SetErrorLevel 2
  Abort "${PRODUCT} stays installed: $R0 is in use"
FunctionEnd

; Every module file of the bundle, one per Windows platform folder, and the
; CLAP plug-in, which a host holds the same way.
Function un.FreeModuleFiles
  StrCpy $R4 "$COMMONFILES64\VST3\${MODULE}.vst3\Contents"
  FindFirst $R2 $R3 "$R4\*-win"
  ${DoWhile} $R3 != ""
    StrCpy $R0 "$R4\$R3\${MODULE}.vst3"
    Call un.FreeModuleFile
    FindNext $R2 $R3
  ${Loop}
  FindClose $R2
!ifdef CLAP
  StrCpy $R0 "$COMMONFILES64\CLAP\${MODULE}.clap"
  Call un.FreeModuleFile
!endif
FunctionEnd

Section "Uninstall"
  Call un.FreeModuleFiles
  !include "${UNFILES}"
  Delete "${UNINSTALL_DIR}\uninstall.exe"
  RMDir "${UNINSTALL_DIR}"
  !insertmacro RemoveIfCreated CreatedVendorDir "$PROGRAMFILES64\${VENDOR}"
  !insertmacro RemoveIfCreated CreatedPresetVendor "$APPDATA\VST3 Presets\${VENDOR}"
  !insertmacro RemoveIfCreated CreatedPresetRoot "$APPDATA\VST3 Presets"
  !insertmacro RemoveIfCreated CreatedVST3 "$COMMONFILES64\VST3"
!ifdef CLAP
  !insertmacro RemoveIfCreated CreatedCLAP "$COMMONFILES64\CLAP"
!endif
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${If} ${RebootFlag}
    SetErrorLevel 3010
    MessageBox MB_OK|MB_ICONINFORMATION \
      "${PRODUCT} is removed; a file that was in use goes at the next restart." /SD IDOK
  ${EndIf}
SectionEnd
