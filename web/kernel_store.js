// The two kernel files, kept in the browser's IndexedDB so that they are
// chosen once, not at every visit. Where the browser keeps nothing (a
// private window, storage switched off) they live as long as the page.

const DATABASE = 'kaviro';
const STORE = 'kernels';

function open() {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(DATABASE, 1);
    request.onupgradeneeded = () => request.result.createObjectStore(STORE);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function done(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

export class KernelStore {
  constructor() {
    this.memory = new Map();  // name -> Uint8Array
  }

  // Every kept file: Map name -> Uint8Array.
  async load() {
    try {
      const db = await open();
      const store = db.transaction(STORE, 'readonly').objectStore(STORE);
      const names = await done(store.getAllKeys());
      for (const name of names) this.memory.set(name, new Uint8Array(await done(store.get(name))));
      db.close();
    } catch {
      // nothing kept, or no storage: the files chosen in this visit stay in memory
    }
    return this.memory;
  }

  get(name) {
    return this.memory.get(name) ?? null;
  }

  // Keeps bytes under name; throws when the browser would not keep them
  // (they are still held for this visit).
  async put(name, bytes) {
    this.memory.set(name, bytes);
    const db = await open();
    try {
      const store = db.transaction(STORE, 'readwrite').objectStore(STORE);
      await done(store.put(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength), name));
    } finally {
      db.close();
    }
  }

  async clear() {
    this.memory.clear();
    try {
      const db = await open();
      await done(db.transaction(STORE, 'readwrite').objectStore(STORE).clear());
      db.close();
    } catch {
      // nothing was kept
    }
  }
}
