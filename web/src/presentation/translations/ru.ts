// Russian texts.

import type { TranslationKey } from "./en";

export const ru: Partial<Record<TranslationKey, string>> = {
  "settings.cat.user": "Профиль",

  "settings.notifications.sound_effects.subtitle": "Прослушайте каждый звук и задайте громкость по отдельности. Громкость каждого звука умножается на основной Output Volume; значения в диапазоне 0–200 % (100 % = базовый уровень пресета).",
  "settings.notifications.sound_effects.preview_aria": "Прослушать {name}",
  "settings.notifications.sound_effects.volume_aria": "Громкость {name}",

  "settings.appearance.theme.neon_glow": "Neon-glow",

  "settings.keybinds.clear_aria": "Очистить клавишу «{label}»",
  "settings.keybinds.row_aria": "Клавиша «{label}» — нажмите для задания",
  "settings.keybinds.ptt": "Push to Talk",
  "settings.keybinds.ptt_hint": "PTT работает глобально и не перехватывает клавишу — вы можете печатать и пользоваться другими приложениями как обычно. Кнопки мыши (Mouse 4/5) тоже работают.",
  "settings.keybinds.conflict": "{key} уже используется для «{other}»",

  "settings.advanced.clear_msg_cache.desc": "Локально сохранённая история чата — сейчас занимает {size} (оценка по origin). Сообщения подгрузятся с сервера заново.",

  "settings.account.username.length_error": "Имя пользователя должно содержать от 2 до {max} символов.",
  "settings.account.password.too_short": "Новый пароль должен содержать не менее 8 символов.",
  "settings.account.totp.enable_btn": "Включить 2FA",
  "settings.account.totp.enroll_fail": "Не удалось включить 2FA.",
  "settings.account.totp.code_placeholder": "6-значный код",
  "settings.account.totp.code_required": "Введите 6-значный код.",
  "settings.account.totp.enrolled_desc": "Ваш аккаунт защищён 2FA.",
  "settings.account.totp.disable_btn": "Отключить 2FA",
  "settings.account.totp.disable_fail": "Не удалось отключить 2FA.",
  "settings.account.totp.required_by_server": "Этот сервер требует 2FA — отключить нельзя",
  "settings.account.status.offline": "Невидимый",

  "settings.voice.calibrate_quiet": "Тишина… {s}с",
  "settings.voice.calibrate_speak": "Говорите… {s}с",
  "settings.voice.calibrate_done": "Порог установлен: {value}%",
  "settings.voice.calibrate_no_speech": "Не удалось распознать голос — установлено {value}%. Попробуйте ещё раз и говорите.",
  "settings.voice.mic_test_mode_ptt": "Push-to-Talk",
  "settings.voice.mic_test_auto_stopped": "Запись остановлена автоматически через 30 секунд.",
  "settings.voice.ptt_section": "Push-to-Talk",
  "settings.voice.quality.low": "Низкое (360p камера / 720p экран)",
  "settings.voice.quality.medium": "Среднее (720p)",
  "settings.voice.quality.high": "Высокое (1080p)",
  "settings.voice.quality.source": "Исходное (1080p, макс. битрейт)",
  "settings.voice.device.mic_unnamed": "Микрофон ({suffix})",
  "settings.voice.device.speaker_unnamed": "Динамик ({suffix})",
  "settings.voice.device.camera_unnamed": "Камера ({suffix})",

  "settings.logs.version": "Версия клиента: v{version}",
  "settings.logs.entries": "записей: {n}",

  "msg.action.retry_label": " Повторить",

  "msg.input.placeholder": "Сообщение в #{channel}",
  "msg.input.aria": "Сообщение в #{channel}",
  "msg.input.gif_aria": "GIF",
  "msg.input.err.too_long": "Сообщение длиннее {max} символов ({length})",
  "msg.input.err.file_too_large": "Файл слишком большой: {name} превышает лимит 100 МБ",
  "msg.input.err.file_unsupported": "Неподдерживаемый тип файла: {type}",
  "msg.input.err.upload_failed": "Не удалось загрузить файл: {reason}",

  "channel_sidebar.menu.user_volume": "Громкость: {percent}%",

  "channel_sidebar.live_badge": "LIVE",

  "banner.restart": "Перезапуск сервера через {seconds} сек...",

  "connected.user": "Вход выполнен как {username}",

  "connected.ready": " Готово!",

  "update_gate.title": "Доступно обновление — v{version}",

  "update_gate.progress.downloading_pct": "Загрузка… {percent}%",
  "update_gate.progress.downloading_mb": "Загрузка… {mb} МБ",

  "update_notifier.available": "Доступно обновление v{version}",

  "update_notifier.downloading": "Загрузка v{version}…",

  "update_notifier.downloading_pct": "Загрузка v{version}… {percent}%",

  "update_notifier.downloading_mb": "Загрузка v{version}… {mb} МБ",

  "browser.invite.placeholder": "например, a1b2c3d4e5f6",
  "browser.invite.joined_named": "Вступили на «{name}»",

  "browser.card.member_one": "{count} участник",
  "browser.card.member_other": "{count} участников",
  "browser.card.tag.ghost": "ghost",

  "members.toast.kicked": "Кикнули {user}",
  "members.toast.banned": "Заблокировали {user}",
  "members.toast.unbanned": "Разблокировали {user}",
  "members.toast.role_changed": "Сменили роль {user} на «{role}»",
  "members.toast.role_unknown": "Роль «{role}» не найдена на сервере — попробуйте переподключиться",

  "members.total": "Участники — {count}",

  "members.section.online": "В СЕТИ — {count}",
  "members.section.offline": "НЕ В СЕТИ — {count}",
  "members.section.banned": "ЗАБЛОКИРОВАНЫ — {count}",
  "members.section.role": "{role} — {count}",
  "members.section.member_fallback": "УЧАСТНИКИ — {count}",

  "voice.auto_calibrated": "Микрофон откалиброван — чувствительность {value}%",

  "voice_widget.stats.rate_label": "Скорость: ",
  "voice_widget.stats.packets_label": "Пакетов: ",
  "voice_widget.stats.rtt_label": "RTT: ",

  "voice_widget.ctrl.mute": "Микрофон",
  "voice_widget.ctrl.deafen": "Звук",

  "modal.server.name_length_error": "Название должно содержать от {min} до {max} символов",
  "modal.server.desc_length_error": "Описание не должно превышать {max} символов",

  "modal.server_edit.title": "Редактирование «{name}»",

  "modal.join_server.code_placeholder": "например, a1b2c3d4e5f6",
  "modal.join_server.code_length_error": "Код должен содержать от {min} до {max} символов",

  "modal.transfer.title": "Передача владения: {server}",

  "modal.channel_create.name_placeholder_text": "general",
  "modal.channel_create.name_placeholder_voice": "lounge",

  "modal.channel_edit.bitrate.default": "По умолчанию (128 kbps)",

  "modal.channel_delete.warning_lead": "Вы уверены, что хотите удалить ",

  "connect.online_count": "● {count} онлайн",

  "connect.form.host_placeholder": "localhost:8443",
  "connect.form.error.password_too_short": "Пароль должен содержать не менее {min} символов.",

  "connect.totp.subtitle": "Введите 6-значный код из приложения-аутентификатора.",

  "connect.add.host_placeholder": "chat.example.com:8443",

  "connect.servers.latency_ms": "{ms}мс",
  "connect.servers.online_count": "{n} онлайн",
};
