// Native stand-in for sc.exe, net.exe, nssm.exe and VelmoraCT.exe, for the
// tests that run on Windows (Wine). One program: it acts as the tool its own
// file is named after, exactly like the shell stand-ins beside it (same
// simulated service in VELMORA_SUBSTITUTOS_ESTADO, same knobs, same English
// and Portuguese texts). It writes in the OEM code page, as the real console
// tools do, and records every call twice: the argument vector as the C
// runtime split it (comandos.log) and the raw command line with the process
// id and the path of the program that actually ran (linhas.log).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>
#include <windows.h>

namespace {

using std::wstring;

// Set once in wmain from the environment. When it is empty, sc, net and nssm refuse to run, while
// the frpc role goes on without logs or knobs.
wstring E; // state folder

// Two calls to the same API: the first, with no buffer, gives the byte count and the second fills
// the string. The length is passed explicitly, so no terminator is counted. "é" is one wchar_t and
// gives the two bytes C3 A9.
std::string utf8(const wstring& s)
{
    // The API treats a length of 0 as an error, so empty text is answered before it.
    if (s.empty())
        return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
    std::string r(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), r.data(), n, nullptr, nullptr);
    return r;
}

// The reverse of utf8(), in the same two steps. With flags 0, malformed bytes become replacement
// characters instead of failing the call.
wstring de_utf8(const std::string& s)
{
    if (s.empty())
        return wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    wstring r(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), r.data(), n);
    return r;
}

// As the console tools write: in the OEM code page of this process.
void escrever(DWORD canal, const wstring& texto)
{
    if (texto.empty())
        return;
    // GetOEMCP gives the system's OEM page, not the page the console was switched to, so a chcp in
    // the calling shell does not change these bytes.
    const UINT pagina = GetOEMCP();
    const int n = WideCharToMultiByte(pagina, 0, texto.data(), int(texto.size()), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return;
    std::string bytes(size_t(n), '\0');
    WideCharToMultiByte(pagina, 0, texto.data(), int(texto.size()), bytes.data(), n, nullptr, nullptr);
    DWORD escritos = 0;
    // Writing to the raw handle skips the C runtime's text mode: "\n" goes out as a single LF,
    // with no CR added.
    WriteFile(GetStdHandle(canal), bytes.data(), DWORD(bytes.size()), &escritos, nullptr);
}

void saida(const wstring& t) { escrever(STD_OUTPUT_HANDLE, t); }
void erro(const wstring& t) { escrever(STD_ERROR_HANDLE, t); }

// Takes a bare file name, not a path: the state folder is put in front of it whatever it holds.
wstring caminho(const wstring& nome) { return E + L"\\" + nome; }

bool existe(const wstring& nome) { return GetFileAttributesW(caminho(nome).c_str()) != INVALID_FILE_ATTRIBUTES; }

// False means the file could not be opened, and bytes is then left as it was. An empty file gives
// true with no bytes; saida_fixa relies on that difference, so an empty knob file silences a tool.
bool ler(const wstring& nome, std::string& bytes)
{
    const HANDLE h = CreateFileW(caminho(nome).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bytes.clear();
    char bloco[4096];
    DWORD lidos = 0;
    while (ReadFile(h, bloco, sizeof bloco, &lidos, nullptr) && lidos > 0)
        bytes.append(bloco, lidos);
    CloseHandle(h);
    return true;
}

// The first line, as "read -r" gives it.
wstring primeira_linha(const wstring& nome)
{
    // A missing file and an empty first line both come back as empty text, which the callers read
    // as "no service installed".
    std::string b;
    if (!ler(nome, b))
        return wstring();
    // Cutting at either character makes "RUNNING\r\n" and "RUNNING\n" compare equal to L"RUNNING".
    const size_t fim = b.find_first_of("\r\n");
    return de_utf8(fim == std::string::npos ? b : b.substr(0, fim));
}

void gravar(const wstring& nome, const std::string& bytes, bool acrescentar = false)
{
    // Append access without general write access makes Windows put each write at the current end
    // of the file, so parallel processes do not overwrite each other's records.
    const DWORD acesso = acrescentar ? FILE_APPEND_DATA : GENERIC_WRITE;
    // OPEN_ALWAYS keeps what the log already holds; CREATE_ALWAYS empties the file, so a shorter
    // state or parameter leaves no tail of the old one.
    const DWORD modo = acrescentar ? OPEN_ALWAYS : CREATE_ALWAYS;
    // Calls of parallel stand-ins may meet on the same log: try again, and
    // say so when it cannot be done (a lost record would go unnoticed).
    for (int tentativa = 0; tentativa < 1000; ++tentativa) {
        const HANDLE h = CreateFileW(caminho(nome).c_str(), acesso, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, modo,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            DWORD escritos = 0;
            WriteFile(h, bytes.data(), DWORD(bytes.size()), &escritos, nullptr);
            CloseHandle(h);
            return;
        }
        // 1000 tries with 5 ms between them: the call gives up after about five seconds.
        Sleep(5);
    }
    erro(L"stand-in: cannot write " + caminho(nome) + L"\n");
    std::exit(3);
}

// The result is ignored on purpose of use: removing a service that never had a display name must
// still go through.
void apagar(const wstring& nome) { DeleteFileW(caminho(nome).c_str()); }

// The param_ files come from nssm install and set. Both ways of removing the service call this, so
// a later install does not inherit old parameters.
void apagar_parametros()
{
    WIN32_FIND_DATAW f;
    const HANDLE h = FindFirstFileW(caminho(L"param_*").c_str(), &f);
    if (h == INVALID_HANDLE_VALUE)
        return;
    // FindFirstFileW has already delivered the first match, hence the do-while. cFileName is a
    // bare name, which is what apagar expects.
    do
        apagar(f.cFileName);
    while (FindNextFileW(h, &f));
    FindClose(h);
}

// %, TAB and LF percent-encoded (CR too, for raw lines), so that any
// argument reads back unchanged.
std::string codificar(const wstring& s)
{
    std::string r;
    // Working on UTF-8 bytes is enough, since these four ASCII characters cannot occur inside a
    // multi-byte sequence. "50%" followed by a TAB becomes "50%25%09"; encoding the % itself keeps
    // decoding unambiguous.
    for (const char c : utf8(s)) {
        switch (c) {
        case '%': r += "%25"; break;
        case '\t': r += "%09"; break;
        case '\n': r += "%0A"; break;
        case '\r': r += "%0D"; break;
        default: r += c;
        }
    }
    return r;
}

// primeiro stands in for argv[0] in comandos.log, with the remaining arguments after it,
// TAB-separated: "sc", TAB, "query", TAB, the service name. Each record goes out in a single
// write, so records of parallel calls stay whole.
void registar(const wstring& primeiro, int argc, wchar_t** argv)
{
    std::string linha = codificar(primeiro);
    for (int i = 1; i < argc; ++i)
        linha += '\t' + codificar(argv[i]);
    gravar(L"comandos.log", linha + '\n', true);

    wchar_t exe[MAX_PATH * 4];
    // argv[0] is only what the caller typed, so the path is asked of the system. The raw command
    // line keeps the quoting that splitting into arguments loses.
    const DWORD n = GetModuleFileNameW(nullptr, exe, DWORD(std::size(exe)));
    gravar(L"linhas.log",
           std::to_string(GetCurrentProcessId()) + '\t' + codificar(wstring(exe, n)) + '\t' +
               codificar(GetCommandLineW()) + '\n',
           true);
}

void demora(const wstring& prog, const wstring& sub)
{
    std::string valor;
    // The knob for the subcommand wins over the one for the whole tool, which is read only when
    // the first is missing. The value is in seconds: "0.5" sleeps 500 ms, and text that is no
    // number counts as 0.
    if (ler(L"demora_" + prog + L"_" + sub, valor) || ler(L"demora_" + prog, valor)) {
        const double segundos = std::strtod(valor.c_str(), nullptr);
        if (segundos > 0)
            Sleep(DWORD(segundos * 1000));
    }
    // Held while espera_<prog>_<sub> is there (30 s at most).
    for (int i = 0; i < 600 && existe(L"espera_" + prog + L"_" + sub); ++i)
        Sleep(50);
}

// Text printed instead of acting: true when the knob is there.
bool saida_fixa(const wstring& prog, const wstring& sub)
{
    std::string bytes;
    if (!ler(L"saida_" + prog + L"_" + sub, bytes))
        return false;
    DWORD escritos = 0;
    // The bytes are copied unconverted, so the knob file must already be in the encoding the
    // reader expects.
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), DWORD(bytes.size()), &escritos, nullptr);
    return true;
}

bool termina_em(const wstring& s, const wstring& fim)
{
    // The size test comes first because s.size() - fim.size() would wrap round for a shorter s.
    return s.size() >= fim.size() && s.compare(s.size() - fim.size(), fim.size(), fim) == 0;
}

// --- sc ------------------------------------------------------------------------

[[noreturn]] void sc_nao_existe(const wstring& operacao, bool pt)
{
    if (pt)
        saida(L"[SC] " + operacao + L" FALHA 1060:\n\nO serviço especificado não existe como serviço instalado.\n\n");
    else
        saida(L"[SC] " + operacao +
              L" FAILED 1060:\n\nThe specified service does not exist as an installed service.\n\n");
    // Windows keeps the full 32-bit exit code, so the caller receives 1060 itself, the number in
    // the text.
    std::exit(1060);
}

// There is one simulated service: servico is only echoed, never looked up. Its state is the first
// line of estado, and no line means it is not installed.
int sc(const wstring& sub, const wstring& servico)
{
    const wstring estado = primeira_linha(L"estado");
    const bool pt = existe(L"estrangeiro");
    if (sub == L"query") {
        if (estado.empty())
            sc_nao_existe(L"EnumQueryServicesStatus:OpenService", pt);
        const wchar_t* parado = L"(NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)";
        const wchar_t* ativo = L"(STOPPABLE, PAUSABLE, ACCEPTS_SHUTDOWN)";
        // These defaults stand for a state word not listed below: number 0, no flags, exit code 0.
        wstring n = L"0", f, w = L"0  (0x0)";
        // 0x435 is 4*256 + 3*16 + 5 = 1077. It goes with STOPPED alone; the other states report 0.
        if (estado == L"STOPPED")
            n = L"1", f = parado, w = L"1077  (0x435)";
        else if (estado == L"START_PENDING")
            n = L"2", f = parado;
        else if (estado == L"STOP_PENDING")
            n = L"3", f = parado;
        else if (estado == L"RUNNING")
            n = L"4", f = ativo;
        else if (estado == L"CONTINUE_PENDING")
            n = L"5", f = ativo;
        else if (estado == L"PAUSE_PENDING")
            n = L"6", f = ativo;
        else if (estado == L"PAUSED")
            n = L"7", f = ativo;
        // The Portuguese form translates the labels and ends at the exit code. The state number
        // and the English state word are the same in both, so a parser can rely on those.
        if (pt)
            saida(L"\nNOME_DO_SERVIÇO: " + servico + L"\n        TIPO               : 10  WIN32_OWN_PROCESS\n" +
                  L"        ESTADO             : " + n + L"  " + estado + L"\n                                " + f +
                  L"\n        CÓDIGO_DE_SAÍDA_WIN32 : " + w + L"\n");
        else
            saida(L"\nSERVICE_NAME: " + servico + L"\n        TYPE               : 10  WIN32_OWN_PROCESS\n" +
                  L"        STATE              : " + n + L"  " + estado + L"\n                                " + f +
                  L"\n        WIN32_EXIT_CODE    : " + w + L"\n        SERVICE_EXIT_CODE  : 0  (0x0)\n" +
                  L"        CHECKPOINT         : 0x0\n        WAIT_HINT          : 0x0\n");
        return 0;
    }
    if (sub == L"delete") {
        if (estado.empty())
            sc_nao_existe(L"OpenService", pt);
        // Removal happens at once whatever the state, RUNNING included; there is no pending
        // deletion. nssm remove clears the same files.
        apagar(L"estado");
        apagar(L"displayname");
        apagar_parametros();
        saida(pt ? L"[SC] DeleteService ÊXITO\n" : L"[SC] DeleteService SUCCESS\n");
        return 0;
    }
    saida(L"DESCRIPTION:\n        SC is a command line program used for communicating with the\n"
          L"        Service Control Manager and services.\n");
    return 1;
}

// --- net -----------------------------------------------------------------------

[[noreturn]] void net_falha(const wstring& mensagem, const wstring& numero, bool pt)
{
    if (pt)
        erro(mensagem + L"\n\nPode obter mais ajuda escrevendo NET HELPMSG " + numero + L".\n\n");
    else
        erro(mensagem + L"\n\nMore help is available by typing NET HELPMSG " + numero + L".\n\n");
    // The exit code is 2 for every failure; the NET HELPMSG number appears only in the text.
    // Unlike sc, net reports its failures on standard error.
    std::exit(2);
}

int net(const wstring& sub, const wstring& servico)
{
    const wstring estado = primeira_linha(L"estado");
    // Messages use the display name that "nssm set ... DisplayName" stored, or the service name
    // given when there is none.
    wstring nome = primeira_linha(L"displayname");
    if (nome.empty())
        nome = servico;
    const bool pt = existe(L"estrangeiro");
    // net_falha ends the process, so code after a call to invalido() runs only with a service
    // installed.
    const auto invalido = [pt] {
        net_falha(pt ? L"O nome do serviço é inválido." : L"The service name is invalid.", L"2185", pt);
    };
    if (sub == L"start") {
        if (estado.empty())
            invalido();
        // The state goes straight to RUNNING. A test that needs START_PENDING has to write it in
        // estado.
        if (estado == L"STOPPED") {
            gravar(L"estado", "RUNNING\n");
            if (pt)
                saida(L"O serviço " + nome + L" está a ser iniciado.\nO serviço " + nome +
                      L" foi iniciado com êxito.\n\n");
            else
                saida(L"The " + nome + L" service is starting.\nThe " + nome +
                      L" service was started successfully.\n\n");
            return 0;
        }
        // Covers the four transitional states by their common ending: START, STOP, CONTINUE and
        // PAUSE.
        if (termina_em(estado, L"PENDING"))
            net_falha(L"The service is starting or stopping.  Please try again later.", L"2189", pt);
        net_falha(L"The requested service has already been started.", L"2182", pt);
    }
    if (sub == L"stop") {
        if (estado.empty())
            invalido();
        // PAUSED can be stopped too. Pending states fall to the next test, and STOPPED to the last
        // message.
        if (estado == L"RUNNING" || estado == L"PAUSED") {
            gravar(L"estado", "STOPPED\n");
            if (pt)
                saida(L"O serviço " + nome + L" está a ser parado.\nO serviço " + nome + L" foi parado com êxito.\n\n");
            else
                saida(L"The " + nome + L" service is stopping.\nThe " + nome +
                      L" service was stopped successfully.\n\n");
            return 0;
        }
        if (termina_em(estado, L"PENDING"))
            net_falha(L"The service is starting or stopping.  Please try again later.", L"2189", pt);
        net_falha(L"The " + nome + L" service is not started.", L"3521", pt);
    }
    erro(L"The syntax of this command is:\n\nNET\n"
         L"    [ ACCOUNTS | COMPUTER | CONFIG | CONTINUE | FILE | GROUP | HELP |\n");
    return 1;
}

// --- nssm ----------------------------------------------------------------------

[[noreturn]] void nssm_nao_aberto()
{
    erro(L"Can't open service!\nOpenService(): The specified service does not exist as an installed service.\n");
    std::exit(1);
}

// wmain pads the vector to at least five entries, so a[1] to a[4] can be read here even when the
// call had fewer arguments: a missing one is empty.
int nssm(const std::vector<wstring>& a)
{
    const wstring estado = primeira_linha(L"estado");
    const wstring& sub = a[1];
    if (sub == L"install") {
        // A second install changes nothing: state and parameters of the first stay.
        if (!estado.empty()) {
            erro(L"Error creating service!\nCreateService(): The specified service already exists.\n");
            return 1;
        }
        gravar(L"estado", "STOPPED\n");
        // a[3] is the program path. It is kept like any parameter given with set, without a line
        // end.
        gravar(L"param_Application", utf8(a[3]));
        saida(L"Service \"" + a[2] + L"\" installed successfully!\n");
        return 0;
    }
    if (sub == L"set") {
        if (estado.empty())
            nssm_nao_aberto();
        gravar(L"param_" + a[3], utf8(a[4]));
        // The second copy is the one net reads for its messages; param_DisplayName alone would not
        // reach it.
        if (a[3] == L"DisplayName")
            gravar(L"displayname", utf8(a[4]));
        saida(L"Set parameter \"" + a[3] + L"\" for service \"" + a[2] + L"\".\n");
        return 0;
    }
    if (sub == L"remove") {
        if (estado.empty())
            nssm_nao_aberto();
        // Without the exact word nothing is removed and the code is 1, so a caller that forgets it
        // fails instead of hanging on a window.
        if (a[3] != L"confirm") {
            erro(L"Remove the service? (a confirmation window would open here)\n");
            return 1;
        }
        apagar(L"estado");
        apagar(L"displayname");
        apagar_parametros();
        saida(L"Service \"" + a[2] + L"\" removed successfully!\n");
        return 0;
    }
    erro(L"NSSM: The non-sucking service manager\nUsage: nssm <option> [<args> ...]\n");
    return 1;
}

// --- VelmoraCT (frpc) -----------------------------------------------------------

// frpc is a Go program: it writes UTF-8 whatever the console's code page.
void saida_utf8(const std::string& bytes)
{
    DWORD escritos = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), DWORD(bytes.size()), &escritos, nullptr);
}

// verify -c FILE. Knobs: demora_frpc_verify, saida_frpc_verify (printed
// instead of the "syntax is ok" line), codigo_frpc_verify (exit code).
int frpc_verificar(const wstring& ficheiro)
{
    int codigo = 0;
    // With no state folder the knob paths would start at the root of the drive, so the knobs are
    // skipped altogether.
    if (!E.empty()) {
        demora(L"frpc", L"verify");
        std::string valor;
        if (ler(L"codigo_frpc_verify", valor))
            codigo = std::atoi(valor.c_str());
        // Printed text replaces the file check below as well: with this knob set, a missing file
        // is not noticed.
        if (saida_fixa(L"frpc", L"verify"))
            return codigo;
    }
    // A missing file gives 1 even when codigo_frpc_verify asks for another code.
    if (GetFileAttributesW(ficheiro.c_str()) == INVALID_FILE_ATTRIBUTES) {
        saida_utf8("open " + utf8(ficheiro) + ": The system cannot find the file specified.\n");
        return 1;
    }
    saida_utf8("frpc: the configuration file " + utf8(ficheiro) + " syntax is ok\n");
    return codigo;
}

// -c FILE, as the service wrapper runs it: the lines of registo_frpc on
// standard output one by one, intervalo_frpc seconds apart.
int frpc_servico()
{
    std::string linhas;
    std::string valor;
    ler(L"registo_frpc", linhas);
    // Without the interval file all the lines come out at once.
    const double intervalo = ler(L"intervalo_frpc", valor) ? std::strtod(valor.c_str(), nullptr) : 0;
    size_t ini = 0;
    while (ini < linhas.size()) {
        // A last line without LF still counts. For "a\nb" the second search finds nothing, fim
        // becomes 3, "b" is printed with a LF, and ini = 4 ends the loop.
        size_t fim = linhas.find('\n', ini);
        if (fim == std::string::npos)
            fim = linhas.size();
        saida_utf8(linhas.substr(ini, fim - ini) + '\n');
        // The pause also follows the last line, so the process lives one interval longer than its
        // output.
        if (intervalo > 0)
            Sleep(DWORD(intervalo * 1000));
        ini = fim + 1;
    }
    return 0;
}

wstring minusculas(wstring s)
{
    for (wchar_t& c : s)
        c = wchar_t(std::towlower(c));
    return s;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    wchar_t exe[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(nullptr, exe, DWORD(std::size(exe)));
    wstring prog = minusculas(wstring(exe, n));
    // When there is no separator, npos + 1 is 0 and the whole name stays. "c:\x\sc.exe" becomes
    // "sc.exe", then "sc" below; the lower-casing before it makes SC.EXE match too.
    prog = prog.substr(prog.find_last_of(L"\\/") + 1);
    if (termina_em(prog, L".exe"))
        prog.resize(prog.size() - 4);

    const wchar_t* e = _wgetenv(L"VELMORA_SUBSTITUTOS_ESTADO");
    E = e ? e : L"";

    // Handled before the check for a missing state folder, because this role also works without
    // one.
    if (prog == L"velmoract") {
        if (!E.empty())
            registar(argv[0], argc, argv);
        const wstring sub = argc > 1 ? argv[1] : L"";
        // The file is taken from the third argument, after "verify -c"; the second is not checked.
        // A missing one reaches frpc_verificar as empty text.
        if (sub == L"verify")
            return frpc_verificar(argc > 3 ? argv[3] : L"");
        if (sub == L"-c" && !E.empty() && existe(L"registo_frpc"))
            return frpc_servico();
        saida(L"frpc stand-in\n");
        return 0;
    }
    if (prog != L"sc" && prog != L"net" && prog != L"nssm") {
        erro(L"stand-in: no tool is called " + prog + L"\n");
        return 1;
    }
    if (E.empty()) {
        erro(L"VELMORA_SUBSTITUTOS_ESTADO not set\n");
        return 2;
    }

    // sc and net record their own names, NSSM the path it was called by.
    registar(prog == L"nssm" ? wstring(argv[0]) : prog, argc, argv);

    // At least five entries, the ones not given left empty: "sc query" still has an a[2] to pass
    // on.
    std::vector<wstring> a(size_t(argc > 5 ? argc : 5));
    for (int i = 0; i < argc; ++i)
        a[size_t(i)] = argv[i];
    // The call is recorded before this wait, so a test can see in the logs that a held tool has
    // started.
    demora(prog, a[1]);
    // Fixed output ends the call with code 0 and leaves the simulated service untouched.
    if (saida_fixa(prog, a[1]))
        return 0;
    if (prog == L"sc")
        return sc(a[1], a[2]);
    if (prog == L"net")
        return net(a[1], a[2]);
    return nssm(a);
}
