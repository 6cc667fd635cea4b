; Velmora's installer, built by scripts/windows/package.sh with
;   makensis -DVERSAO=7.012 -DVERSAO_NUM=7.12.0.0 -DDIST=<folder> -DLISTAS=<folder>
;            -DSAIDA=<setup.exe> -DRAIZ=<source tree> velmora.nsi
; It installs into the base folder, where the program keeps the machine's
; data; it writes only the program's files, so that data stays as it is.

Unicode true
; 64-bit like the program: no registry or System32 redirection.
Target amd64-unicode
ManifestSupportedOS all
ManifestDPIAware true
RequestExecutionLevel admin
; bzip2: a few seconds to build, against ~20 s for a 20% smaller lzma file.
SetCompressor /SOLID bzip2

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "StrFunc.nsh"
${UnStrStr}

!define SERVICO "Halvane"
!define CHAVE_UNINSTALL "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora"
!define DESINSTALADOR "desinstalar.exe"

Name "Velmora ${VERSAO}"
OutFile "${SAIDA}"
; The program finds its base folder here and nowhere else.
InstallDir "C:\QuorbitERP\Quorbit_velmora"
BrandingText "Quorbit"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSAO_NUM}"
VIFileVersion "${VERSAO_NUM}"
VIAddVersionKey /LANG=2070 "ProductName" "Velmora"
VIAddVersionKey /LANG=2070 "CompanyName" "Quorbit"
VIAddVersionKey /LANG=2070 "FileDescription" "Instalação do Velmora"
VIAddVersionKey /LANG=2070 "FileVersion" "${VERSAO}"
VIAddVersionKey /LANG=2070 "ProductVersion" "${VERSAO}"
VIAddVersionKey /LANG=2070 "LegalCopyright" "© Quorbit"

!define MUI_ICON "${RAIZ}\assets\quorbit.ico"
!define MUI_UNICON "${RAIZ}\assets\quorbit.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\velmora.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir o Velmora"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Portuguese"

; Windows keeps a running program's files: a copy or a removal would skip
; them and leave an old velmora.exe among new DLLs, or half a program.
!macro VELMORA_FECHADO
    aberto:
    ${If} ${FileExists} "$INSTDIR\velmora.exe"
        ClearErrors
        FileOpen $0 "$INSTDIR\velmora.exe" a
        ${If} ${Errors}
            MessageBox MB_ICONEXCLAMATION|MB_RETRYCANCEL "O Velmora está aberto.$\r$\n$\r$\nFeche-o e carregue em Repetir." /SD IDCANCEL IDRETRY aberto
            SetErrorLevel 4
            Quit
        ${EndIf}
        FileClose $0
    ${EndIf}
!macroend

Function .onInit
    ; A /D= elsewhere would split the program from its base folder.
    StrCpy $INSTDIR "C:\QuorbitERP\Quorbit_velmora"
    !insertmacro VELMORA_FECHADO
FunctionEnd

Section "Velmora"
    SetShellVarContext all
    SetOverwrite on
    ; The program's files, as package.sh listed them from the folder.
    ClearErrors
    !include "${LISTAS}\instalar.nsh"
    ${If} ${Errors}
        MessageBox MB_ICONSTOP|MB_OK "Alguns ficheiros do Velmora não foram escritos em $INSTDIR.$\r$\n$\r$\nFeche o Velmora e volte a instalar." /SD IDOK
        SetErrorLevel 5
    ${EndIf}

    SetOutPath "$INSTDIR"
    ; The machine's settings are never replaced; a first installation gets
    ; the commented example beside the place of velmora.ini.
    ${IfNot} ${FileExists} "$INSTDIR\velmora.ini"
        File "${DIST}\velmora.ini.example"
    ${EndIf}

    WriteUninstaller "$INSTDIR\${DESINSTALADOR}"
    CreateShortcut "$SMPROGRAMS\Velmora.lnk" "$INSTDIR\velmora.exe" "" "$INSTDIR\velmora.exe" 0

    WriteRegStr HKLM "${CHAVE_UNINSTALL}" "DisplayName" "Velmora"
    WriteRegStr HKLM "${CHAVE_UNINSTALL}" "DisplayVersion" "${VERSAO}"
    WriteRegStr HKLM "${CHAVE_UNINSTALL}" "Publisher" "Quorbit"
    WriteRegStr HKLM "${CHAVE_UNINSTALL}" "DisplayIcon" "$INSTDIR\velmora.exe,0"
    WriteRegStr HKLM "${CHAVE_UNINSTALL}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${CHAVE_UNINSTALL}" "UninstallString" '"$INSTDIR\${DESINSTALADOR}"'
    WriteRegStr HKLM "${CHAVE_UNINSTALL}" "QuietUninstallString" '"$INSTDIR\${DESINSTALADOR}" /S'
    WriteRegDWORD HKLM "${CHAVE_UNINSTALL}" "NoModify" 1
    WriteRegDWORD HKLM "${CHAVE_UNINSTALL}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${CHAVE_UNINSTALL}" "EstimatedSize" $0
SectionEnd

; Removing the program while the service runs would leave frpc running with
; nothing on the machine to stop it. sc prints the state names in English on
; every Windows language.
Function un.onInit
    nsExec::ExecToStack '"$SYSDIR\sc.exe" query ${SERVICO}'
    Pop $0
    Pop $1
    ${If} $0 != "error"
        ${UnStrStr} $2 $1 "RUNNING"
        ${UnStrStr} $3 $1 "PENDING"
        ${UnStrStr} $4 $1 "PAUSED"
        ${If} "$2$3$4" != ""
            MessageBox MB_ICONSTOP|MB_OK "O serviço ${SERVICO} não está parado.$\r$\n$\r$\nPare-o primeiro (no Velmora, página Serviço, ou com «net stop ${SERVICO}») e volte a desinstalar." /SD IDOK
            SetErrorLevel 3
            Quit
        ${EndIf}
    ${EndIf}
    !insertmacro VELMORA_FECHADO
FunctionEnd

Section "Uninstall"
    SetShellVarContext all
    ; Only the program's files: velmora.ini, Velmora.db, VelmoraCT.toml,
    ; logs\, nssm.exe and VelmoraCT.exe belong to the machine.
    ClearErrors
    !include "${LISTAS}\remover.nsh"
    Delete "$INSTDIR\velmora.ini.example"
    Delete "$SMPROGRAMS\Velmora.lnk"
    ; What could not be removed stays registered, for another try.
    ${If} ${Errors}
        MessageBox MB_ICONSTOP|MB_OK "Alguns ficheiros do Velmora não foram removidos de $INSTDIR.$\r$\n$\r$\nFeche o Velmora e volte a desinstalar." /SD IDOK
        SetErrorLevel 5
    ${Else}
        DeleteRegKey HKLM "${CHAVE_UNINSTALL}"
        Delete "$INSTDIR\${DESINSTALADOR}"
    ${EndIf}
    ; Folders go only when empty: the base folder keeps the machine's data.
    !include "${LISTAS}\remover_pastas.nsh"
    RMDir "$INSTDIR"
SectionEnd
