; Velmora's installer, built by scripts/windows/package.sh with
;   makensis -DVERSAO=7.012 -DVERSAO_NUM=7.12.0.0 -DDIST=<folder> -DLISTAS=<folder>
;            -DSAIDA=<setup.exe> -DRAIZ=<source tree> -DSDDL_PASTA_BASE=<sddl> -DSDDL_PROGRAMA=<sddl> velmora.nsi
; (the two SDDL strings of service/permissoes.h)
; after desinstalar.nsi has made LISTAS\desinstalar.exe. It installs into
; the base folder, where the program keeps the machine's data; it writes
; only the program's files, so that data stays as it is.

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
!include "${RAIZ}\scripts\windows\comum.nsh"

Name "Velmora ${VERSAO}"
OutFile "${SAIDA}"
; The program finds its base folder here and nowhere else.
InstallDir "C:\QuorbitERP\Quorbit_velmora"
BrandingText "Quorbit"
ShowInstDetails show

VIAddVersionKey /LANG=2070 "FileDescription" "Instalação do Velmora"

!define MUI_ICON "${RAIZ}\assets\quorbit.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_TITLE "O Velmora foi instalado"
; Above the "Abrir o Velmora" box the text has 60 dialog units (large), 7
; lines of the page's font: the three files and the folder fit in 6.
!define MUI_FINISHPAGE_TEXT "Antes de instalar o serviço, copie para a pasta$\r$\n$INSTDIR:$\r$\n$\r$\n    nssm.exe$\r$\n    VelmoraCT.exe (o frpc)$\r$\n    velmora.ini (veja velmora.ini.example)"
!define MUI_FINISHPAGE_TEXT_LARGE
!define MUI_FINISHPAGE_RUN "$INSTDIR\velmora.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Abrir o Velmora"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro VELMORA_LINGUA

; Gives a file or folder the DACL of an SDDL string; $0 is 0 when it did.
!macro VELMORA_DACL caminho sddl flags
    StrCpy $0 1
    System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${sddl}", i 1, *p .r1, p 0) i .r2'
    ${If} $2 <> 0
        System::Call 'advapi32::GetSecurityDescriptorDacl(p r1, *i .r3, *p .r4, *i .r5) i .r2'
        ${If} $2 <> 0
            System::Call 'advapi32::SetNamedSecurityInfoW(w "${caminho}", i 1, i ${flags}, p 0, p 0, p r4, p 0) i .r0'
        ${EndIf}
        System::Call 'kernel32::LocalFree(p r1)'
    ${EndIf}
    ${If} $0 <> 0
        StrCpy $6 1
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
    ; The folder above the base folder, when this run makes it: it would
    ; inherit from C:\ that any user may rename it, and with it the base
    ; folder, and put one of their own in its place.
    ${GetParent} "$INSTDIR" $7
    ${If} ${FileExists} "$7\*.*"
        StrCpy $7 ""
    ${EndIf}
    ; The program's files, as package.sh listed them from the folder.
    ClearErrors
    !include "${LISTAS}\instalar.nsh"
    SetOutPath "$INSTDIR"
    ; The example follows the program's version; velmora.ini itself is the
    ; machine's and never replaced.
    File "${DIST}\velmora.ini.example"
    File "/oname=${DESINSTALADOR}" "${LISTAS}\desinstalar.exe"
    ${If} ${Errors}
        MessageBox MB_ICONSTOP|MB_OK "Alguns ficheiros do Velmora não foram escritos em $INSTDIR.$\r$\n$\r$\nFeche o Velmora e volte a instalar." /SD IDOK
        SetErrorLevel 5
    ${EndIf}

    ; The base folder as the program protects it before it installs the
    ; service, and the folder above it when made here: they inherit nothing
    ; from C:\, where any user may change the files of a subfolder
    ; (DACL_SECURITY_INFORMATION, protected). Then Users may read and run
    ; the program's own files (unprotected: they keep the folder's entries
    ; too).
    StrCpy $6 0
    ${If} $7 != ""
        !insertmacro VELMORA_DACL "$7" "${SDDL_PASTA_BASE}" 0x80000004
    ${EndIf}
    !insertmacro VELMORA_DACL "$INSTDIR" "${SDDL_PASTA_BASE}" 0x80000004
    !include "${LISTAS}\ler.nsh"
    ${If} $6 <> 0
        MessageBox MB_ICONSTOP|MB_OK "Não foi possível dar à pasta $INSTDIR (ou à pasta acima dela) as permissões do Velmora.$\r$\n$\r$\nSó SYSTEM e Administradores devem poder alterá-la." /SD IDOK
        SetErrorLevel 6
    ${EndIf}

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
