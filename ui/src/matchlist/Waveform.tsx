import { useEffect, useRef, useState } from 'react';
import type { MarkerData, WaveformData } from '../app/types';
import { markerPositions } from './rules';

const HEIGHT = 60;

function draw(
  canvas: HTMLCanvasElement,
  width: number,
  data: WaveformData,
  markers: readonly MarkerData[],
  timecodeStart: string,
  fps: number,
) {
  const r = window.devicePixelRatio || 1;
  canvas.width = Math.round(width * r);
  canvas.height = Math.round(HEIGHT * r);
  const g = canvas.getContext('2d');
  if (!g) return;
  g.setTransform(r, 0, 0, r, 0, 0);
  g.clearRect(0, 0, width, HEIGHT);
  const n = data.peaks.length;
  const mid = HEIGHT / 2;
  if (n > 0) {
    const step = width / n;
    data.peaks.forEach((peak, i) => {
      const half = peak * mid * 0.85;
      g.fillStyle = `rgba(255, 255, 255, ${0.25 + 0.35 * peak})`;
      g.fillRect(i * step, mid - half, Math.max(step - 0.5, 1), 2 * half);
    });
  }
  for (const x of markerPositions(markers, timecodeStart, fps, data.sample_rate, data.total_samples, width)) {
    g.strokeStyle = 'rgba(52, 199, 89, 0.8)';
    g.lineWidth = 1.5;
    g.beginPath();
    g.moveTo(x, 0);
    g.lineTo(x, HEIGHT);
    g.stroke();
    g.fillStyle = '#34c759';
    g.beginPath();
    g.arc(x, 4, 2.5, 0, Math.PI * 2);
    g.fill();
  }
  g.strokeStyle = 'rgba(255, 255, 255, 0.06)';
  g.lineWidth = 0.5;
  g.beginPath();
  g.moveTo(0, mid);
  g.lineTo(width, mid);
  g.stroke();
}

/** The file's 200 peaks with its markers; a shimmer while no data is there, the reason when it cannot be read. */
export function Waveform({ data, error = null, markers, timecodeStart, fps }: {
  data: WaveformData | null;
  error?: string | null;
  markers: readonly MarkerData[];
  timecodeStart: string;
  fps: number;
}) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [width, setWidth] = useState(0);

  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    setWidth(el.clientWidth);
    const ro = new ResizeObserver(() => setWidth(el.clientWidth));
    ro.observe(el);
    return () => ro.disconnect();
  }, [data !== null]);

  useEffect(() => {
    if (canvas.current && data && width > 0) draw(canvas.current, width, data, markers, timecodeStart, fps);
  }, [data, markers, timecodeStart, fps, width]);

  if (!data && error !== null) {
    return (
      <div className="waveform waveform-failed" title={error}>
        Waveform could not be read: {error}
      </div>
    );
  }
  if (!data) return <div className="waveform waveform-placeholder" />;
  return <canvas ref={canvas} className="waveform" style={{ height: HEIGHT }} />;
}
