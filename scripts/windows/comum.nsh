; What the installer (velmora.nsi) and the uninstaller (desinstalar.nsi)
; share: names, the language, and the check that the program is closed.

!define SERVICO "Halvane"
!define CHAVE_UNINSTALL "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora"
!define DESINSTALADOR "desinstalar.exe"
; The machine's own files: never written by the installer nor removed by
; the uninstaller.
!define FICAM "velmora.ini, Velmora.db, VelmoraCT.toml, nssm.exe, VelmoraCT.exe e a pasta logs"

VIAddVersionKey /LANG=2070 "ProductName" "Velmora"
VIAddVersionKey /LANG=2070 "CompanyName" "Quorbit"
VIAddVersionKey /LANG=2070 "FileVersion" "${VERSAO}"
VIAddVersionKey /LANG=2070 "ProductVersion" "${VERSAO}"
VIAddVersionKey /LANG=2070 "LegalCopyright" "© Quorbit"
VIProductVersion "${VERSAO_NUM}"
VIFileVersion "${VERSAO_NUM}"

; NSIS's "Portuguese" speaks partly Brazilian ("Instalando", "Extraindo"):
; our copy of it, in European Portuguese.
!macro VELMORA_LINGUA
    !insertmacro MUI_LANGUAGEEX "${RAIZ}\scripts\windows\lingua" "Portuguese"
!macroend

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
