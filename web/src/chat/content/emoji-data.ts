// The picker's emoji: six categories of 210 in all, headed by the recent ones,
// with one English keyword string each for the search. The keywords are the
// emoji's Unicode names (from the emoji data package), a few richer ones below.
import emojiData from "unicode-emoji-json/data-by-emoji.json";

export interface EmojiCategory {
  name: string;
  emoji: readonly string[];
}

const list = (s: string): string[] => s.split(" ");

// "Eye in speech bubble" is its full, fully qualified joiner sequence.
const EYE_IN_SPEECH_BUBBLE = "\u{1F441}\uFE0F\u200D\u{1F5E8}\uFE0F";

export const EMOJI_CATEGORIES: readonly EmojiCategory[] = Object.freeze([
  { name: "Recent", emoji: [] },
  {
    name: "Smileys",
    emoji: list(
      "😀 😃 😄 😁 😆 😅 🤣 😂 🙂 😊 😇 🥰 😍 🤩 😘 😗 😋 😛 😜 🤪 😝 🤑 🤗 🤭 🤫 🤔 🤐 🤨 😐 😑 😶 😏 😒 🙄 😬 🤥 😌 😔 😪 🤤 😴 😷 🤒 🤕 🤢 🤮 🥵 🥶 🥴 😵 🤯 🤠 🥳 😎 🤓 🧐 😕 😟 🙁 😮 😲 😳 🥺 😢 😭 😤 😠 😡 🤬 💀",
    ),
  },
  {
    name: "People",
    emoji: list("👋 🤚 🖐 ✋ 🖖 👌 🤌 🤏 ✌️ 🤞 🤟 🤘 🤙 👈 👉 👆 👇 ☝️ 👍 👎 ✊ 👊 🤛 🤜 👏 🙌 👐 🤲 🤝 🙏"),
  },
  {
    name: "Nature",
    emoji: list("🐶 🐱 🐭 🐹 🐰 🦊 🐻 🐼 🐨 🐯 🦁 🐮 🐷 🐸 🐵 🐔 🐧 🐦 🐤 🦄 🌸 🌹 🌺 🌻 🌼 🌷 🌱 🌲 🌳 🍀"),
  },
  {
    name: "Food",
    emoji: list("🍎 🍊 🍋 🍌 🍉 🍇 🍓 🍒 🍑 🍍 🥝 🍔 🍟 🍕 🌭 🍿 🧀 🥚 🍳 🥓 ☕ 🍵 🍺 🍻 🥂 🍷 🍸 🍹 🍾 🧁"),
  },
  {
    name: "Objects",
    emoji: [
      ...list("⚽ 🏀 🏈 ⚾ 🎾 🎮 🎲 🎯 🎵 🎶 💡 🔥 ⭐ 🌟 💫 ✨ 💥 ❤️ 🧡 💛 💚 💙 💜 🖤 🤍 💯 💢 💬"),
      EYE_IN_SPEECH_BUBBLE,
      "🗨",
    ],
  },
  {
    name: "Symbols",
    emoji: list("✅ ❌ ❓ ❗ ‼️ ⁉️ 💤 💮 ♻️ 🔰 ⚠️ 🚫 🔴 🟠 🟡 🟢 🔵 🟣 ⚫ ⚪"),
  },
]);

const RICHER_KEYWORDS: Readonly<Record<string, string>> = {
  "😀": "grinning face happy smile",
  "😂": "joy tears laughing cry happy",
  "🙂": "slightly smiling",
  "👋": "wave hello hi bye hand",
  "✋": "raised hand stop high five",
  "🟢": "green circle",
  "👍": "thumbs up like yes ok approve",
  "👎": "thumbs down dislike no",
  "❤️": "red heart love",
  "🔥": "fire hot lit flame",
  "😭": "loudly crying face sad tears cry",
  "😢": "crying face sad tear cry",
  "🎉": "party",
};

type EmojiRecord = { name?: unknown };
const data = emojiData as unknown as Record<string, EmojiRecord>;

function unicodeName(emoji: string): string {
  const bare = emoji.replace(/\uFE0F/g, "");
  for (const form of [emoji, `${emoji}\uFE0F`, bare, `${bare}\uFE0F`]) {
    const name = data[form]?.name;
    if (typeof name === "string") return name.toLowerCase();
  }
  return "";
}

export const EMOJI_KEYWORDS: Readonly<Record<string, string>> = Object.freeze(
  Object.fromEntries(
    EMOJI_CATEGORIES.flatMap((c) => c.emoji).map((e) => [e, RICHER_KEYWORDS[e] ?? unicodeName(e)] as const),
  ),
);
