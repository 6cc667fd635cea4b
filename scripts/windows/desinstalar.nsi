; Velmora's uninstaller, built by scripts/windows/package.sh with
;   makensis -DVERSAO=7.012 -DVERSAO_NUM=7.12.0.0 -DLISTAS=<folder> -DRAIZ=<source tree> desinstalar.nsi
; into LISTAS\desinstalar.exe, which the installer then carries.
;
; An ordinary NSIS program, not NSIS's own uninstaller: that one copies
; itself away, starts the copy and ends at once with 0, so that
; "desinstalar.exe /S" could not tell its caller that it refused or
; failed. This one runs in place, ends with its own exit code and moves
; itself out of the base folder at the end.

Unicode true
Target amd64-unicode
ManifestSupportedOS all
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID bzip2

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "StrFunc.nsh"
!include "${RAIZ}\scripts\windows\comum.nsh"
${StrStr}

Name "Velmora ${VERSAO}"
Caption "Desinstalação do Velmora"
OutFile "${LISTAS}\desinstalar.exe"
InstallDir "C:\QuorbitERP\Quorbit_velmora"
BrandingText "Quorbit"
ShowInstDetails show

VIAddVersionKey /LANG=2070 "FileDescription" "Desinstalação do Velmora"

!define MUI_ICON "${RAIZ}\assets\quorbit.ico"
; The confirmation: what goes and what stays.
!define MUI_WELCOMEPAGE_TITLE "Desinstalar o Velmora"
!define MUI_WELCOMEPAGE_TEXT "O programa Velmora vai ser removido de $INSTDIR, com o atalho do menu Iniciar.$\r$\n$\r$\nFicam nessa pasta, como estão, os dados desta máquina: ${FICAM}.$\r$\n$\r$\nPare primeiro o serviço ${SERVICO}. Carregue em Desinstalar para continuar."
!define MUI_PAGE_CUSTOMFUNCTION_SHOW botao_desinstalar
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_HEADER_TEXT "A desinstalar"
!define MUI_PAGE_HEADER_SUBTEXT "Aguarde enquanto o Velmora é removido."
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "Desinstalação concluída"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "Os dados desta máquina ficaram em $INSTDIR."
!define MUI_INSTFILESPAGE_ABORTHEADER_TEXT "Desinstalação interrompida"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "O Velmora não foi removido por completo."
!insertmacro MUI_PAGE_INSTFILES
!insertmacro VELMORA_LINGUA

Function botao_desinstalar
    GetDlgItem $0 $HWNDPARENT 1
    SendMessage $0 ${WM_SETTEXT} 0 "STR:&Desinstalar"
FunctionEnd

; Removing the program while the service runs would leave frpc running with
; nothing on the machine to stop it. sc prints the state names in English on
; every Windows language.
Function .onInit
    StrCpy $INSTDIR "C:\QuorbitERP\Quorbit_velmora"
    nsExec::ExecToStack '"$SYSDIR\sc.exe" query ${SERVICO}'
    Pop $0
    Pop $1
    ${If} $0 != "error"
        ${StrStr} $2 $1 "RUNNING"
        ${StrStr} $3 $1 "PENDING"
        ${StrStr} $4 $1 "PAUSED"
        ${If} "$2$3$4" != ""
            MessageBox MB_ICONSTOP|MB_OK "O serviço ${SERVICO} não está parado.$\r$\n$\r$\nPare-o primeiro (no Velmora, página Serviço, ou com «net stop ${SERVICO}») e volte a desinstalar." /SD IDOK
            SetErrorLevel 3
            Quit
        ${EndIf}
    ${EndIf}
    !insertmacro VELMORA_FECHADO
FunctionEnd

Section "Desinstalar"
    SetShellVarContext all
    ; Only the program's files: the machine's stay (see FICAM).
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
        ; A running program cannot be deleted but can be moved: into the
        ; temporary folder, and from there at the next start of Windows.
        GetTempFileName $0
        Delete $0
        ClearErrors
        Rename "$INSTDIR\${DESINSTALADOR}" $0
        ${If} ${Errors}
            StrCpy $0 "$INSTDIR\${DESINSTALADOR}"
        ${EndIf}
        Delete /REBOOTOK $0
        SetRebootFlag false
    ${EndIf}
    ; Folders go only when empty: the base folder keeps the machine's data.
    SetOutPath $TEMP
    !include "${LISTAS}\remover_pastas.nsh"
    RMDir "$INSTDIR"
SectionEnd
