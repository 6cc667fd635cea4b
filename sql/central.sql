-- Central tables of Velmora, as an administrator creates them.
-- The program neither creates nor alters them.

CREATE TABLE IF NOT EXISTS velmora (
    id          INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,
    tipo        VARCHAR(32)  NOT NULL DEFAULT '',
    nome        VARCHAR(191) NOT NULL,
    porta       INT          NOT NULL,
    criador     VARCHAR(255) NOT NULL DEFAULT '',
    fingerprint VARCHAR(25)  NOT NULL DEFAULT '',
    ip_local    VARCHAR(255) NULL,
    porta_local INT          NULL,
    datacriacao TIMESTAMP    NOT NULL DEFAULT CURRENT_TIMESTAMP,
    bloqueado   TINYINT      NOT NULL DEFAULT 0,
    UNIQUE KEY uq_velmora_nome (nome),
    UNIQUE KEY uq_velmora_porta (porta),
    KEY ix_velmora_fingerprint (fingerprint, tipo)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;

CREATE TABLE IF NOT EXISTS acesso (
    id            INT          NOT NULL PRIMARY KEY,
    auth          VARCHAR(255) NULL,
    versao_minima VARCHAR(32)  NULL,
    senha         VARCHAR(255) NULL
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;
