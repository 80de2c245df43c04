// Reads one of the page's own files as bytes. XMLHttpRequest, because the
// engine's fetch() does not support the page's app:// scheme.
export function loadBytes(url: string): Promise<ArrayBuffer> {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open("GET", url);
    xhr.responseType = "arraybuffer";
    xhr.onload = () => {
      // A custom scheme answers with status 0.
      const ok = (xhr.status === 0 || (xhr.status >= 200 && xhr.status < 300)) && xhr.response instanceof ArrayBuffer;
      if (ok && (xhr.response as ArrayBuffer).byteLength > 0) resolve(xhr.response as ArrayBuffer);
      else reject(new Error(`Failed to load ${url} (status ${xhr.status})`));
    };
    xhr.onerror = () => reject(new Error(`Failed to load ${url}`));
    xhr.send();
  });
}
