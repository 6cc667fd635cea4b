// libFuzzer target: any text, as any value of the configuration file, must
// stay inside its string (a real TOML reader sees our keys and the same
// value back), give frpc's html/template step neither "{{" nor "<", and the
// token must survive the trip through token_atual's reader.
#include "tuneis/config_frpc.h"

#include <cstdint>
#include <cstdlib>
#include <toml++/toml.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho)
{
    const QString valor = QString::fromUtf8(reinterpret_cast<const char*>(dados), qsizetype(tamanho));
    const db_local::Tunel t{valor, 27021, valor, valor, valor, valor, 80};
    const QByteArray bytes = tuneis::montar_toml(valor, valor, {t});
    if (bytes.contains("{{") || bytes.contains('<'))
        std::abort();

    const std::string esperado = valor.toStdString();
    toml::table tabela;
    try {
        tabela = toml::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
    } catch (const toml::parse_error&) {
        std::abort();
    }
    if (tabela["serverAddr"].value_or(std::string("\x01?")) != esperado)
        std::abort();
    const toml::array* proxies = tabela["proxies"].as_array();
    if (!proxies || proxies->size() != 1 || proxies->get(0)->as_table()->size() != 5)
        std::abort();
    if ((*proxies->get(0)->as_table())["name"].value_or(std::string("\x01?")) != esperado)
        std::abort();

    if (!valor.isEmpty()) {
        const qsizetype i = bytes.indexOf("auth.token = ");
        const qsizetype fim = bytes.indexOf("\r\n", i);
        const QString linha = QString::fromUtf8(bytes.mid(i, fim - i));
        if (tuneis::ler_valor_token(linha.mid(linha.indexOf(QLatin1Char('=')) + 1)) != valor)
            std::abort();
    }
    return 0;
}
