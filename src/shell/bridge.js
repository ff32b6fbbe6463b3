// Page side of the shell bridge, injected at document start into the app's own pages.
(() => {
  if (window.__VV__ || !window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.invoke) return;
  const port = window.webkit.messageHandlers.invoke;
  const handlers = new Map();
  let nextHandler = 1;
  // A large answer comes on its own, named by the reply; either may come first. It comes as
  // values (`_answerValue`: the whole value, or a large array in parts of whole elements) or,
  // when it cannot, as JSON text (`_answer`), which then stands for any parts that came.
  const answers = new Map();
  const parts = new Map();
  const arrive = (id, take) => {
    const waiting = answers.get(id);
    if (waiting && waiting.wait) {
      answers.delete(id);
      waiting.wait(take);
    } else {
      answers.set(id, { take });
    }
  };
  const answer = (id, text) => {
    parts.delete(id);
    arrive(id, () => JSON.parse(text));
  };
  const answerValue = (m) => {
    const { id, part, value } = m;
    if (m.parts === 1) {
      arrive(id, () => value);
      return;
    }
    let got = parts.get(id);
    if (!got) parts.set(id, (got = { values: [], count: 0 }));
    got.values[part] = value;
    if (++got.count === m.parts) {
      parts.delete(id);
      arrive(id, () => got.values.flat());
    }
  };
  const takeAnswer = (id) => {
    const got = answers.get(id);
    if (got && got.take) {
      answers.delete(id);
      return got.take();
    }
    return new Promise((resolve) => answers.set(id, { wait: resolve })).then((take) => take());
  };
  // Rejections carry the back end's text itself, not an Error around it.
  // Calls leave and answers arrive as JSON text: a large value (the records sent with Embed
  // All) crosses far faster as one string than as an object graph copied node by node.
  const invoke = (cmd, args) =>
    Promise.resolve()
      .then(() => port.postMessage(JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args })))
      .then(
        (text) => (typeof text === 'string' ? JSON.parse(text) : takeAnswer(text.answer)),
        (e) => {
          throw e && typeof e.message === 'string' ? e.message : String(e);
        },
      );
  const listen = async (event, handler) => {
    const id = nextHandler++;
    handlers.set(id, handler);
    let eventId;
    try {
      eventId = await invoke('plugin:event|listen', { event, handler: id });
    } catch (e) {
      handlers.delete(id);
      throw e;
    }
    return async () => {
      if (!handlers.delete(id)) return;
      await invoke('plugin:event|unlisten', { event, eventId });
    };
  };
  // A channel: a handler whose id a command takes to send messages back (the updater's
  // download progress). The shell sends to it through _deliver like to a listener.
  const channel = (handler) => {
    const id = nextHandler++;
    handlers.set(id, handler);
    return { id, close: () => handlers.delete(id) };
  };
  const deliver = (id, message) => {
    const h = handlers.get(id);
    if (h) h(message);
  };
  Object.defineProperty(window, '__VV__', {
    value: Object.freeze({ invoke, listen, channel, _deliver: deliver, _answer: answer, _answerValue: answerValue }),
    writable: false,
    configurable: false,
  });
})();
